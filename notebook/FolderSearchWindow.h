#pragma once
// TFolderSearchWindow ("Search in Current Folder.."): a modeless window, always on top,
// that searches every note of one note folder for a text through
// TFolderSearch and lists the notes that hold it. Its progress bar and Cancel
// button show only while a search runs. A double click on a result asks the
// owner (OnOpenNote) to open that note with the text found in it; a result
// whose file has vanished since is ignored.

#include <QDialog>

#include <functional>

#include "notebook/logic/FolderSearch.h"
#include "notebook/logic/NoteOpening.h"

class QCheckBox;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;

namespace notebook {

class TFolderSearchWindow : public QDialog, public IProgressView {
    Q_OBJECT
public:
    explicit TFolderSearchWindow(QWidget* owner = nullptr);

    // Fills the window for folder and its note titles and shows it.
    void init(const TActualFolder& folder, const QStringList& titles);
    // "Find" (also Enter in the text box).
    void findBtnClick();
    void cancelBtnClick() { FCancelled = true; }
    // The double click on the selected result.
    void ListBox1DblClick();

    std::function<void(const QString& file, const TFindRequest& find)> OnOpenNote;
    const TFolderSearch& Search() const { return FSearch; }

    QLineEdit* texto;
    QCheckBox *mww, *mc;
    QPushButton *findBtn, *cancelBtn;
    QListWidget* ListBox1;
    QProgressBar* pbar;

    // IProgressView
    void BeginProgress(const QString& caption, int maximum) override;
    bool StepProgress(int position) override;
    void EndProgress() override;

protected:
    void reject() override;  // Escape cancels a running search, else closes

private:
    TFolderSearch FSearch{*this};
    bool FCancelled = false;
    bool FRunning = false;
};

}  // namespace notebook
