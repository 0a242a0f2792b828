#pragma once
// TNameDialog, the name dialog of the note, folder and file commands, and
// InputName, which shows it. The "Kind" choice is shown only when the caller
// asks for a kind; OK refuses a blank name and keeps the dialog open.

#include <QDialog>
#include <QString>

class QButtonGroup;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace notebook {

class TNameDialog : public QDialog {
    Q_OBJECT
public:
    explicit TNameDialog(QWidget* owner = nullptr);
    QLabel* Label1;
    QLineEdit* Edit1;
    QGroupBox* kind;
    QRadioButton *kindText, *kindSpreadsheet;
    QPushButton *OKBtn, *CancelBtn;
    // Hides the "Kind" choice and makes the form 140 pixels high.
    void HideKind();
    // "&OK": trims the name; a blank one is refused with a warning.
    void OkClick();

protected:
    void showEvent(QShowEvent* e) override;
};

// Shows TNameDialog. kind false on entry hides the "Kind" choice. On OK text is
// the trimmed name and kind is true for "Text", false for "Spreadsheet"; on
// Cancel false, with text and kind unchanged.
bool InputName(const QString& caption, const QString& prompt, QString& text, bool& kind, QWidget* owner = nullptr);

}  // namespace notebook
