#pragma once
// TPasswordManagerWindow, the "Password Manager" window: the groups on the left, the
// entries grid and the details viewer on the right, toolbar, menus and search.
// The window owns the module's TPasswordManagerLogic; decisions and the files
// live there. Copies go through the host's timed clipboard; the viewer never
// shows a password and loads nothing from files or the network.

#include <QMainWindow>

#include <memory>
#include <vector>

#include "organizer/logic/PasswordManagerLogic.h"

class QAction;
class QLineEdit;
class QListWidget;
class QTableWidget;

namespace organizer {

class IOrganizerHost;
class TAlarmViewer;

class TPasswordManagerWindow : public QMainWindow, public IPasswordManagerView {
    Q_OBJECT
public:
    TPasswordManagerWindow(std::unique_ptr<TPasswordManagerLogic> logic, IOrganizerHost& host);
    ~TPasswordManagerWindow() override;

    TPasswordManagerLogic& Logic() { return *FLogic; }

    QListWidget* groups;
    QTableWidget* recordslist;
    TAlarmViewer* viewer;
    QLineEdit* SearchBox;
    QAction *ANewEntry, *AEditEntry, *AViewEntry, *ACloneEntry, *ADeleteEntry, *AChangeGroup, *ACopyUser,
        *ACopyPassword, *ACopyEmail, *ACopyURL, *ACopyEntry, *AOpenURL, *ANewGroup, *AEditGroup, *ADeleteGroup,
        *AEmptyTrash, *AShowUserNames, *ASave, *AReload, *APrintEntry;
    // The viewer's pop-up "Copy": the selected text straight to the clipboard.
    QAction* AViewerCopy;

    int SortColumn = kColTitle;
    bool SortDescending = false;
    // The last mouse press in the grid fell on its header.
    bool HeaderClicked = false;

    void displayrecords();
    void displaygroups();
    void recordslistClick();
    void SetupEntriesActions();
    void SetupGroupsActions();
    void SetListCaptions();
    void SortBy(int column);
    // A press on the header (each press of a double click too): sorts by column.
    void HeaderPress(int column);
    // A double click in the grid: View or Edit Entry, nothing when its press fell on the header.
    void recordslistDblClick();
    // The columns share the grid's width: (width - 28) div 5 each.
    void SizeColumns();

    // IPasswordManagerView
    int SelectedGroup() const override;
    void ShowGroup(int position) override { SelectGroupPosition(position); }
    int CurrentRow() const override;
    void SelectRow(int row) override;
    void ShowStatus(const QString& text) override;
    void Beep() override;

    // The entry of the grid's current row, -1 for none; the entries of the selected rows.
    int SelectedEntry() const;
    std::vector<int> SelectedEntries() const;
    void SelectGroupPosition(int position);

    bool Save1Click();
    void Reload1Click();
    void ChangeMasterPassword1Click();
    void ANewEntryExecute();
    void AEditEntryExecute(bool readOnly = false);
    void ACloneEntryExecute();
    void ADeleteEntryExecute();
    void AChangeGroupExecute();
    void CopyField(int which);  // 0 user, 1 password, 2 e-mail, 3 URL
    void ACopyEntryExecute();
    void AOpenURLExecute();
    void ANewGroupExecute();
    void AEditGroupExecute();
    void ADeleteGroupExecute();
    void EmptyTrashClick();
    void Search(bool forward);
    void Import(TPasswordManagerLogic::TImportFormat format);
    // The import of file, without the dialog.
    void ImportFile(TPasswordManagerLogic::TImportFormat format, const QString& file);
    void ExportasTextFile1Click();
    // The export to file (already confirmed); false after a warning.
    bool ExportToFile(const QString& file);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildActions();
    int IconOfGroupName(const QString& name) const;
    std::unique_ptr<TPasswordManagerLogic> FLogic;
    IOrganizerHost& FHost;
};

}  // namespace organizer
