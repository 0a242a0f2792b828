#pragma once
// TChangePasswordDialog: sets, changes or removes the password of a note folder, the
// External Files folder or an organizer module. TChangeDirPasState holds the
// rules of which choices are open, so tests need no window.

#include <QDialog>
#include <QString>

#include "notebook/PasswordDialog.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace notebook {

struct TChangeDirPasState {
    QString Caption, One, Two, Three;
    bool OneEnabled = false, OneChecked = false, TwoEnabled = false, ThreeChecked = true;
    bool ExplanationVisible = true;
    // Kind 1: a note folder or External Files; 2 calendar, 3 contacts, 4 tasks.
    // enteredPasswords: entries of SessionPasswords, -1 when it does not exist.
    static TChangeDirPasState Init(bool hasPassword, int kind, int enteredPasswords);
};

class TChangePasswordDialog : public QDialog {
    Q_OBJECT
public:
    explicit TChangePasswordDialog(QWidget* owner = nullptr);
    void init(bool HasPassword, int Kind);
    QLabel* Label1;
    QRadioButton *one, *two, *three;
    QLineEdit* EP;
    QLineEdit* EPAgain;  // the new password again
    QCheckBox* sp1;
    QPushButton *btnkeyboard, *genp, *OKBtn;
    void OkClick();

protected:
    void showEvent(QShowEvent* e) override;

private:
    TPasswordEntry FEntry;
};

}  // namespace notebook
