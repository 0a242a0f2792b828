/*
 * Asks for a password in a modal dialog and returns the trimmed text. The text can be typed, taken
 * from the virtual keyboard or taken from the generator, and all three end up in the one edit EP.
 * OkClick is the single way to acceptance: the OK button and the keyboard path both go through its
 * PasswordRefusal check. AskPassword owns the dialog on its stack and publishes it through
 * CurrentDialog while exec() runs.
 */
#include "notebook/PASSWORD.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "notebook/PassGen.h"
#include "notebook/Prompter.h"
#include "notebook/SharedRoutines.h"
#include "notebook/virtualkeyboard.h"

namespace notebook {

namespace {
// Non-null just while exec() runs in AskPassword. It points at a local object there, so it must be
// reset before that function returns.
TPasswordDlg* CurrentDialog = nullptr;
}

// In AskPassword the kind selects this caption and nothing else; the checks are the same for every
// kind.
QString PasswordCaption(int kind) {
    switch (kind) {
        case 1: return QStringLiteral("Enter the current password");
        case 2: return QStringLiteral("Enter the new password");
        case 3: return QStringLiteral("Master Password for the Password Manager");
        case 4: return QStringLiteral("Enter the password");
        case 5: return QStringLiteral("Enter the Tasks password");
        case 6: return QStringLiteral("Enter the Calendar password");
        case 7: return QStringLiteral("Enter the Contacts password");
        default: return QStringLiteral("Enter Password");
    }
}

TPasswordDlg::TPasswordDlg(QWidget* owner) : QDialog(owner) {
    setWindowTitle(QStringLiteral("Enter Password"));
    // No close-button hint is given, so the dialog is meant to be ended by its own buttons or by
    // Escape, which rejects.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    auto* v = new QVBoxLayout(this);
    v->addWidget(new QLabel(QStringLiteral("Password:"), this));
    auto* row = new QHBoxLayout;
    EP = new QLineEdit(this);
    EP->setEchoMode(QLineEdit::Password);
    row->addWidget(EP);
    btnkeyboard = new QPushButton(style()->standardIcon(QStyle::SP_ComputerIcon), QString(), this);
    btnkeyboard->setToolTip(QStringLiteral("Virtual Keyboard"));
    genp = new QPushButton(style()->standardIcon(QStyle::SP_BrowserReload), QString(), this);
    genp->setToolTip(QStringLiteral("Generate Aleatory Password"));
    row->addWidget(btnkeyboard);
    row->addWidget(genp);
    v->addLayout(row);
    sp1 = new QCheckBox(QStringLiteral("&Show Password"), this);
    v->addWidget(sp1);
    auto* buttons = new QHBoxLayout;
    OKBtn = new QPushButton(QStringLiteral("&OK"), this);
    OKBtn->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    buttons->addStretch();
    buttons->addWidget(OKBtn);
    buttons->addWidget(cancel);
    v->addLayout(buttons);
    connect(OKBtn, &QPushButton::clicked, this, [this] { OkClick(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(sp1, &QCheckBox::clicked, this, [this] {
        EP->setEchoMode(sp1->isChecked() ? QLineEdit::Normal : QLineEdit::Password);
        // Clicking the box takes the focus, so it is handed back to let typing go on.
        EP->setFocus();
    });
    connect(btnkeyboard, &QPushButton::clicked, this, [this] {
        TFVirtualKeyboard keyboard(this);
        if (keyboard.exec() == QDialog::Accepted) TakeKeyboardText(keyboard.pw->text());
    });
    connect(genp, &QPushButton::clicked, this, [this] {
        TFPassGen gen(this);
        if (gen.exec() == QDialog::Accepted) TakeGeneratedText(gen.pa->text());
    });
    EP->setFocus();
}

void TPasswordDlg::OkClick() {
    // The check sees the trimmed text because that is what AskPassword returns; surrounding blanks
    // never count.
    const QString refusal = PasswordRefusal(EP->text().trimmed());
    if (!refusal.isEmpty()) {
        Prompter().Warn(refusal);
        return;
    }
    accept();
}

void TPasswordDlg::TakeKeyboardText(const QString& text) {
    EP->setText(text.trimmed());
    // Going through OkClick instead of accept() keeps the refusal check. A refused text stays in
    // the edit for correction, and a blank one leaves the dialog open without a warning.
    if (!EP->text().isEmpty()) OkClick();
}

// Unlike the keyboard's text, a generated password does not close the dialog, so the user can
// still show or change it before pressing OK.
void TPasswordDlg::TakeGeneratedText(const QString& text) { EP->setText(text.trimmed()); }

QString AskPassword(int kind) {
    TPasswordDlg dlg(QApplication::activeWindow());
    dlg.setWindowTitle(PasswordCaption(kind));
    CurrentDialog = &dlg;
    const bool ok = dlg.exec() == QDialog::Accepted;
    CurrentDialog = nullptr;
    // The text must be taken before the edit is emptied below. Cancelling gives an empty string
    // whatever was typed.
    QString result = ok ? dlg.EP->text().trimmed() : QString();
    dlg.EP->clear();
    return result;
}

TPasswordDlg* ActivePasswordDialog() { return CurrentDialog; }

}  // namespace notebook
