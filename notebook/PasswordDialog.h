#pragma once
// TPasswordDialog, the dialog every password is typed into, and AskPassword, which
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
    // "Confirm Password:" and its edit, hidden unless a new password is asked
    // for: then both texts must be the same (RepeatMatches).
    QWidget* AgainRow;
    QLineEdit* Again;
    QCheckBox* sp1;
    QPushButton* btnkeyboard;
    QPushButton* genp;
    QPushButton* OKBtn;
};
TPasswordEntry BuildPasswordEntry(QDialog* dialog, QVBoxLayout* layout,
                                  std::function<void(const QString&)> onKeyboardText, std::function<void()> onOk);

// False when the repetition is shown and differs from the password (both trimmed).
bool RepeatMatches(const TPasswordEntry& entry);

// The dialog's caption for kinds 0..7 (kind 0 and unknown kinds: "Enter Password").
QString PasswordCaption(int kind);

class TPasswordDialog : public QDialog {
    Q_OBJECT
public:
    explicit TPasswordDialog(QWidget* owner = nullptr);
    QLineEdit* EP;
    QCheckBox* sp1;
    QPushButton* btnkeyboard;
    QPushButton* genp;
    QPushButton* OKBtn;
    // Asks for a new password: it must be typed twice, the same both times.
    void AskTwice();
    QLineEdit* Again() const { return FEntry.Again; }
    void OkClick();
    // The virtual keyboard's text; closes with OK when it is not blank (asking
    // twice, the second text goes into the repetition first).
    void TakeKeyboardText(const QString& text);

private:
    TPasswordEntry FEntry;
};

// Shows TPasswordDialog modally; the trimmed text on OK, empty when cancelled.
QString AskPassword(int kind);
// The same for a password about to protect something: asked twice, a mismatch
// is refused in the dialog.
QString AskNewPassword(int kind);
// The dialog AskPassword is showing, or null.
TPasswordDialog* ActivePasswordDialog();

}  // namespace notebook
