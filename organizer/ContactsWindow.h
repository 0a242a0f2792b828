#pragma once
// TContactsWindow, the "Contacts" window: the group list, the grid of the shown
// group's contacts with the columns the user chose, the three pages editing
// the current contact, the toolbar (contacts, groups, copy, password, export)
// and the progress panel of a password change. Decisions are TContactsLogic's;
// the window owns the logic and the store, and frees itself when closed.

#include <QMainWindow>

#include <functional>
#include <memory>

#include "organizer/logic/ContactsLogic.h"

class QAction;
class QListWidget;
class QMenu;
class QProgressBar;
class QTableView;

namespace organizer {

class IOrganizerHost;
class TContactPages;
class TContactDialog;
class TContactsModel;

class TContactsWindow : public QMainWindow {
    Q_OBJECT
public:
    // folder: the contacts folder; password: the module password.
    TContactsWindow(std::unique_ptr<IContactsStore> store, const QString& folder, const QString& password,
               IOrganizerHost& host);
    ~TContactsWindow() override;

    TContactsLogic& Logic() { return *FLogic; }
    TContactsModel& Model() { return *FModel; }

    // Opens the database and sets the grid columns; raises EContactsStoreError.
    void OpenDatabase();
    // Reads the group list and shows "ALL"; false when it cannot be read (warned).
    bool loadgroups();

    QListWidget* groups;
    QTableView* DBGrid1;
    TContactPages* Pages;
    QMenu* PopColu;
    QWidget* CP;
    QProgressBar* ProgressBar;
    QAction* newContactbtn;
    QAction* EditContactbtn;
    QAction* delContact;
    QAction* newGroupbtn;
    QAction* editGroupbtn;
    QAction* delGroupbtn;
    QAction* copyContact;
    QAction* ChangePasswordbtn;
    QAction* exportbtn;

    // The birthday date dialog: true after OK with date set. The default shows
    // "Select Birthday Date"; tests replace it.
    std::function<bool(rtl::TDateTime&)> PickDate;
    // Runs a contact dialog modally; tests replace it to script the dialog.
    std::function<int(TContactDialog&)> RunDialog;

    void setColumns();
    void ChangeColumns(int column);
    void groupsClick(int position);
    void newContactbtnClick();
    void EditClick();
    void delContactClick();
    void DBEdit4Click();
    void copyContactClick();
    void exportClick();
    // Writes the shown contacts to fileName (".txt" forced, an existing file
    // confirmed and shredded); false when refused or failed (warned).
    bool ExportTo(QString fileName);
    void NewGroupClick();
    // True when a group was added.
    bool AddGroup();
    void EditGroupClick();
    void DeleteGroupClick();
    void ChangePasswordClick();
    void grupos2Change(int position);

    // The record the grid's current row shows; Id -1 for none.
    TContact CurrentContact() const;
    // Posts what was typed in the pages (the dataset's CheckBrowseMode).
    void CheckBrowseMode();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void asignagrupos2();
    void setGrupos2Index();
    void displaygroups();
    void Refresh(TContactId keep, int fallbackRow);
    void CurrentChanged();
    void ShowProgress(bool show);

    std::unique_ptr<IContactsStore> FStore;
    std::unique_ptr<TContactsLogic> FLogic;
    IOrganizerHost& FHost;
    TContactsModel* FModel;
    TContact FShown;  // the record in the pages
    bool FRefreshing = false;
};

// The default birthday dialog: a calendar starting at date.
bool PickBirthdayDate(QWidget* parent, rtl::TDateTime& date);

}  // namespace organizer
