/*
 * Holds the pointer through which components reach the installed dialogs, and the silent fallback
 * set it points to until a program installs its own.
 */
#include "dbengine/components/CVXEngineDialogs.h"

namespace dbengine {

namespace {

// Abort() is not called on FState here, so Terminated() stays false and an operation is never
// cancelled from this form.
class TNullWaitForm : public ICVXWaitForm {
public:
    void Show(const rtl::String&) override { FState.Start(); }
    void MakeVisible() override {}
    void SetPosition(int PercentDone) override { FState.SetPosition(PercentDone); }
    void ProcessMessages() override {}
    bool Terminated() const override { return FState.Terminated(); }
    void Close() override { FState.Close(); }

private:
    TCVXWaitFormState FState;
};

class TNullEngineDialogs : public ICVXEngineDialogs {
public:
    bool AskPassword(rtl::String&) override { return false; }
    bool Confirm(const rtl::String&) override { return false; }
    void Inform(const rtl::String&) override {}
    void Warn(const rtl::String&) override {}
    std::unique_ptr<ICVXWaitForm> CreateWaitForm() override { return std::make_unique<TNullWaitForm>(); }
};

TNullEngineDialogs GNullDialogs;
ICVXEngineDialogs* GDialogs = &GNullDialogs;

}  // namespace

ICVXEngineDialogs& EngineDialogs() { return *GDialogs; }
// Only the pointer is kept, so an installed object must outlive its use.
void SetEngineDialogs(ICVXEngineDialogs* Dialogs) { GDialogs = Dialogs ? Dialogs : &GNullDialogs; }

}  // namespace dbengine
