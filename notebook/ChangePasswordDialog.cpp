/*
 * Offers three choices for a password: use the current one, remove it, or enter a new one.
 * TChangeDirPasState::Init works out texts and open choices from plain values, and the dialog's
 * init copies them to the widgets. The constructor builds the widgets first and then calls init
 * with defaults; a later init adapts the same dialog to another kind. OkClick checks only a newly
 * entered password before accepting.
 */
#include "notebook/ChangePasswordDialog.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QVBoxLayout>

#include "notebook/PasswordDialog.h"
#include "notebook/logic/Prompter.h"
#include "notebook/logic/SharedRoutines.h"
#include "notebook/logic/ProgramState.h"
#include "notebook/logic/NameChecks.h"

namespace notebook {

TChangeDirPasState TChangeDirPasState::Init(bool hasPassword, int kind, int enteredPasswords) {
    TChangeDirPasState s;
    s.Caption = QStringLiteral("Set Folder Password");
    s.One = QStringLiteral("Encrypt the selected folder with the current password");
    s.Two = QStringLiteral("Remove the password for the selected folder");
    s.Three = QStringLiteral("Encrypt the selected folder with the following password:");
    // The current password is offered only when it is unambiguous: one entered password and none
    // set yet. With 0, 2 or -1 entries the third choice is preselected instead.
    s.OneEnabled = !hasPassword && enteredPasswords == 1;
    s.OneChecked = s.OneEnabled;
    s.ThreeChecked = !s.OneChecked;
    s.TwoEnabled = hasPassword;
    static const char* const kModules[] = {"Calendar", "Contacts", "Tasks"};
    // Kinds 2 to 4 index the names from 0, so kind 3 gives "Contacts". Other kinds keep the folder
    // texts.
    if (kind >= 2 && kind <= 4) {
        const QString m = QString::fromLatin1(kModules[kind - 2]);
        s.Caption = QStringLiteral("Change ") + m + QStringLiteral(" Password");
        s.One = QStringLiteral("Encrypt the ") + m + QStringLiteral(" with the current password");
        s.Two = QStringLiteral("Remove the Password Protection");
        s.Three = QStringLiteral("Encrypt the ") + m + QStringLiteral(" with the following Password");
        s.ExplanationVisible = false;
    }
    return s;
}

TChangePasswordDialog::TChangePasswordDialog(QWidget* owner) : QDialog(owner) {
    setWindowTitle(QStringLiteral("Set Folder Password"));
    auto* v = new QVBoxLayout(this);
    Label1 = new QLabel(QStringLiteral("All documents and subfolders in the selected folder will be encrypted."), this);
    v->addWidget(Label1);
    one = new QRadioButton(this);
    two = new QRadioButton(this);
    three = new QRadioButton(this);
    three->setChecked(true);
    v->addWidget(one);
    v->addWidget(two);
    v->addWidget(three);
    // The callbacks use EP and EPAgain, which are set only after this call returns, so they must
    // not run during it. Keyboard text fills EP first, then EPAgain; a further one starts again at
    // EP.
    const TPasswordEntry entry = BuildPasswordEntry(
        this, v,
        [this](const QString& text) {
            // The keyboard's second text is the repetition.
            (EP->text().trimmed().isEmpty() || !EPAgain->text().isEmpty() ? EP : EPAgain)->setText(text.trimmed());
        },
        [this] { OkClick(); });
    FEntry = entry;
    FEntry.AgainRow->show();
    EP = entry.EP;
    EPAgain = entry.Again;
    sp1 = entry.sp1;
    btnkeyboard = entry.btnkeyboard;
    genp = entry.genp;
    OKBtn = entry.OKBtn;
    init(false, 1);
}

void TChangePasswordDialog::init(bool HasPassword, int Kind) {
    // Without a password list the count is -1, which never matches the single entry that opens the
    // first choice.
    const auto s = TChangeDirPasState::Init(HasPassword, Kind, SessionPasswords ? static_cast<int>(SessionPasswords->size()) : -1);
    setWindowTitle(s.Caption);
    one->setText(s.One);
    two->setText(s.Two);
    three->setText(s.Three);
    one->setEnabled(s.OneEnabled);
    two->setEnabled(s.TwoEnabled);
    (s.OneChecked ? one : three)->setChecked(true);
    Label1->setVisible(s.ExplanationVisible);
    if (!s.ExplanationVisible) resize(width(), 219);
}

void TChangePasswordDialog::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // Typing can start at once when a new password is the preselected choice.
    if (three->isChecked()) EP->setFocus();
}

void TChangePasswordDialog::OkClick() {
    // The checks run in order: empty, refused, not repeated. Each failure warns and returns, which
    // keeps the dialog open. With the other two choices the password fields are ignored.
    if (three->isChecked()) {
        const QString pw = EP->text().trimmed();
        if (pw.isEmpty()) {
            Prompter().Warn(QStringLiteral("The password cannot be left empty!"));
            return;
        }
        const QString refusal = PasswordRefusal(pw);
        if (!refusal.isEmpty()) {
            Prompter().Warn(refusal);
            return;
        }
        if (!RepeatMatches(FEntry)) {
            Prompter().Warn(QString::fromLatin1(kNewPasswordMismatch));
            return;
        }
    }
    accept();
}

}  // namespace notebook
