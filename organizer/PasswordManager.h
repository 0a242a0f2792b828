#pragma once
// TFPasswordManager, the "Password Manager" window: the groups on the left, the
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

class TFPasswordManager : public QMainWindow {
    Q_OBJECT
public:
    TFPasswordManager(std::unique_ptr<TPasswordManagerLogic> logic, IOrganizerHost& host);
    ~TFPasswordManager() override;

    TPasswordManagerLogic& Logic() { return *FLogic; }

    QListWidget* groups;
    QTableWidget* recordslist;
    TAlarmViewer* viewer;
    QLineEdit* SearchBox;
    QAction *ANewEntry, *AEditEntry, *AViewEntry, *ACloneEntry, *ADeleteEntry, *AChangeGroup, *ACopyUser,
        *ACopyPassword, *ACopyEmail, *ACopyURL, *ACopyEntry, *AOpenURL, *ANewGroup, *AEditGroup, *ADeleteGroup,
        *AEmptyTrash, *AShowUserNames, *ASave, *AReload;

    int SortColumn = kColTitle;
    bool SortDescending = false;
    int LastSearchDirection = -1;

    void displayrecords();
    void displaygroups();
    void recordslistClick();
    void SetupEntriesActions();
    void SetupGroupsActions();
    void SetListCaptions();
    void SortBy(int column);
    int SelectedGroup() const;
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

private:
    void BuildActions();
    void ShowStatus(const QString& text);
    std::unique_ptr<TPasswordManagerLogic> FLogic;
    IOrganizerHost& FHost;
};

}  // namespace organizer
