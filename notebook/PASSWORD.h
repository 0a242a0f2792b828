#pragma once
// TPasswordDlg, the dialog every password is typed into, and AskPassword, which
// shows it. A password that cannot be turned into its own key (see
// PasswordRefusal) is refused with a warning and the dialog stays open.

#include <QDialog>
#include <QString>

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace notebook {

// The dialog's caption for kinds 0..7 (kind 0 and unknown kinds: "Enter Password").
QString PasswordCaption(int kind);

class TPasswordDlg : public QDialog {
    Q_OBJECT
public:
    explicit TPasswordDlg(QWidget* owner = nullptr);
    QLineEdit* EP;
    QCheckBox* sp1;
    QPushButton* btnkeyboard;
    QPushButton* genp;
    QPushButton* OKBtn;
    void OkClick();
    // The virtual keyboard's text; closes with OK when it is not blank.
    void TakeKeyboardText(const QString& text);
    void TakeGeneratedText(const QString& text);
};

// Shows TPasswordDlg modally; the trimmed text on OK, empty when cancelled.
QString AskPassword(int kind);
// The dialog AskPassword is showing, or null.
TPasswordDlg* ActivePasswordDialog();

}  // namespace notebook
