#pragma once
// TPasswordDlg, the dialog every password is typed into, and AskPassword, which
// shows it. A password that cannot be turned into its own key (see
// PasswordRefusal) is refused with a warning and the dialog stays open.

#include <QDialog>
#include <QString>

#include <functional>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace notebook {

// The password edit with its virtual-keyboard and generator buttons, the
// "&Show Password" box and the "&OK"/"Cancel" row that both password dialogs
// carry. The generator fills the edit; the keyboard's text and OK go to the
// dialog's own handlers; Cancel rejects.
struct TPasswordEntry {
    QLineEdit* EP;
    QCheckBox* sp1;
    QPushButton* btnkeyboard;
    QPushButton* genp;
    QPushButton* OKBtn;
};
TPasswordEntry BuildPasswordEntry(QDialog* dialog, QVBoxLayout* layout,
                                  std::function<void(const QString&)> onKeyboardText, std::function<void()> onOk);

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
};

// Shows TPasswordDlg modally; the trimmed text on OK, empty when cancelled.
QString AskPassword(int kind);
// The dialog AskPassword is showing, or null.
TPasswordDlg* ActivePasswordDialog();

}  // namespace notebook
