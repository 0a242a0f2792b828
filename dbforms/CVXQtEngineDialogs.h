#pragma once
// The engine's dialogs behind the components' interface: the password dialog,
// message boxes for the repair question, the conversion notice and the repair
// log, and the wait form. The program installs one at start-up
// (SetEngineDialogs) and removes it before the application goes.

#include <QWidget>

#include "dbengine/components/CVXEngineDialogs.h"

namespace dbengine {

class TCVXQtEngineDialogs : public ICVXEngineDialogs {
public:
    // Parent: the window the modal dialogs are centred over (may be null). The
    // wait form has no parent: the operation that made it frees it.
    explicit TCVXQtEngineDialogs(QWidget* Parent = nullptr) : FParent(Parent) {}

    bool AskPassword(rtl::String& Password) override;
    bool Confirm(const rtl::String& Text) override;
    void Inform(const rtl::String& Text) override;
    void Warn(const rtl::String& Text) override;
    std::unique_ptr<ICVXWaitForm> CreateWaitForm() override;

private:
    QWidget* FParent;
};

}  // namespace dbengine
