#pragma once
// TExportFolderDialog: the format of notes exported together into one folder
// (rich-text notes as HTML or as plain text; spreadsheets are always CSV).
// It opens on the format confirmed last and keeps the confirmed one there.

#include <QDialog>

class QRadioButton;
class QGroupBox;

namespace notebook {

class TExportFolderDialog : public QDialog {
    Q_OBJECT
public:
    explicit TExportFolderDialog(int last, QWidget* owner = nullptr);
    // The chosen item: exportHtml or exportText.
    int ItemIndex() const;

    QGroupBox* expoas;
    QRadioButton *htmlItem, *textItem;
};

// Shows the dialog starting on last; the chosen index, -1 on Cancel.
int AskExportFormat(int last, QWidget* owner = nullptr);

}  // namespace notebook
