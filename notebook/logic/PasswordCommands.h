#pragma once
// The main window's "Enter Password..." and "Clear Passwords" without widgets.
// TMainWindow supplies an IPasswordCommandsView; tests supply a fake.

#include <QString>

namespace notebook {

class IOrganizer;
class IPrompter;

class IPasswordCommandsView {
public:
    virtual ~IPasswordCommandsView() = default;
    // The password dialog of the given kind; empty when cancelled or blank.
    virtual QString AskPassword(int kind) = 0;
    virtual void PopulateTreeView() = 0;
    virtual void EnableDisableFormatTools() = 0;
    // Note and help windows in creation order.
    virtual int NoteWindowCount() const = 0;
    virtual bool NoteWindowIsHelp(int index) const = 0;
    virtual QString NoteWindowPassword(int index) const = 0;
    virtual bool NoteWindowChanged(int index) const = 0;
    virtual void SaveNoteWindow(int index) = 0;
    virtual void CloseNoteWindow(int index) = 0;
};

class TPasswordCommands {
public:
    TPasswordCommands(IPasswordCommandsView& view, IOrganizer& organizer, IPrompter& prompter)
        : FView(view), FOrganizer(organizer), FPrompter(prompter) {}
    // Asks for a password and adds it to the entered ones; the tree is rebuilt only
    // for a new one. False when nothing was entered.
    bool GetPassword();
    // After a confirmation: closes what uses an entered password (saving changed
    // notes), forgets every entered password and rebuilds the tree.
    void ClearPasswords();

private:
    IPasswordCommandsView& FView;
    IOrganizer& FOrganizer;
    IPrompter& FPrompter;
};

}  // namespace notebook
