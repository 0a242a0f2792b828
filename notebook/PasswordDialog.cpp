/*
 * Asks for a password, once for an existing one or twice for a new one. BuildPasswordEntry creates
 * the widgets and wires them, reporting the keyboard's text and the OK click through callbacks, so
 * that a dialog supplies its own handling. TPasswordDialog keeps the resulting pointers in FEntry
 * and accepts through OkClick, which checks the password and then its repetition. Whether the
 * repetition counts is not stored separately: the hidden state of AgainRow decides it everywhere.
 * AskPassword and AskNewPassword run the dialog and return the trimmed text.
 */
#include "notebook/PasswordDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "notebook/PasswordGeneratorDialog.h"
#include "notebook/logic/Prompter.h"
#include "notebook/logic/SharedRoutines.h"
#include "notebook/VirtualKeyboardDialog.h"
#include "notebook/logic/NameChecks.h"

namespace notebook {

namespace {
// Set by both AskPassword and AskNewPassword for the time of exec(), and reset afterwards because
// it points at their local dialog.
TPasswordDialog* CurrentDialog = nullptr;
}

TPasswordEntry BuildPasswordEntry(QDialog* dialog, QVBoxLayout* layout,
                                  std::function<void(const QString&)> onKeyboardText, std::function<void()> onOk) {
    TPasswordEntry e{};
    auto* row = new QHBoxLayout;
    e.EP = new QLineEdit(dialog);
    e.EP->setEchoMode(QLineEdit::Password);
    e.btnkeyboard = new QPushButton(dialog->style()->standardIcon(QStyle::SP_ComputerIcon), QString(), dialog);
    e.btnkeyboard->setToolTip(QStringLiteral("Virtual Keyboard"));
    e.genp = new QPushButton(dialog->style()->standardIcon(QStyle::SP_BrowserReload), QString(), dialog);
    e.genp->setToolTip(QStringLiteral("Generate Aleatory Password"));
    row->addWidget(e.EP);
    row->addWidget(e.btnkeyboard);
    row->addWidget(e.genp);
    layout->addLayout(row);
    e.AgainRow = new QWidget(dialog);
    auto* again = new QHBoxLayout(e.AgainRow);
    again->setContentsMargins(0, 0, 0, 0);
    again->addWidget(new QLabel(QStringLiteral("Confirm Password:"), e.AgainRow));
    e.Again = new QLineEdit(e.AgainRow);
    e.Again->setEchoMode(QLineEdit::Password);
    again->addWidget(e.Again);
    layout->addWidget(e.AgainRow);
    // An explicit hide keeps the row out of sight when the dialog is shown later; AskTwice undoes
    // it.
    e.AgainRow->hide();
    e.sp1 = new QCheckBox(QStringLiteral("&Show Password"), dialog);
    layout->addWidget(e.sp1);
    auto* buttons = new QHBoxLayout;
    e.OKBtn = new QPushButton(QStringLiteral("&OK"), dialog);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
    buttons->addStretch();
    buttons->addWidget(e.OKBtn);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    QObject::connect(e.OKBtn, &QPushButton::clicked, dialog, std::move(onOk));
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    // The handlers below copy the struct, so they must be connected after all the pointers they
    // use have been filled in. A reference would dangle once this function returns.
    QObject::connect(e.sp1, &QCheckBox::clicked, dialog, [e] {
        e.EP->setEchoMode(e.sp1->isChecked() ? QLineEdit::Normal : QLineEdit::Password);
        e.Again->setEchoMode(e.EP->echoMode());
        e.EP->setFocus();
    });
    QObject::connect(e.btnkeyboard, &QPushButton::clicked, dialog, [dialog, onKeyboardText] {
        TVirtualKeyboardDialog keyboard(dialog);
        if (keyboard.exec() == QDialog::Accepted) onKeyboardText(keyboard.pw->text());
    });
    QObject::connect(e.genp, &QPushButton::clicked, dialog, [dialog, e] {
        TPasswordGeneratorDialog gen(dialog);
        if (gen.exec() != QDialog::Accepted) return;
        e.EP->setText(gen.pa->text().trimmed());
        // A generated password need not be retyped, so the repetition is filled to match and OK
        // passes RepeatMatches at once.
        if (!e.AgainRow->isHidden()) e.Again->setText(e.EP->text());  // seen in the generator already
    });
    return e;
}

bool RepeatMatches(const TPasswordEntry& entry) {
    // Uses isHidden() rather than isVisible(), which would also be false while the dialog itself
    // is not shown yet. Trimming follows the returned value: "abc " and "abc" match, and "abc" is
    // the result.
    return entry.AgainRow->isHidden() || entry.Again->text().trimmed() == entry.EP->text().trimmed();
}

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

TPasswordDialog::TPasswordDialog(QWidget* owner) : QDialog(owner) {
    setWindowTitle(QStringLiteral("Enter Password"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    auto* v = new QVBoxLayout(this);
    v->addWidget(new QLabel(QStringLiteral("Password:"), this));
    const TPasswordEntry entry = BuildPasswordEntry(
        this, v, [this](const QString& text) { TakeKeyboardText(text); }, [this] { OkClick(); });
    FEntry = entry;
    EP = entry.EP;
    sp1 = entry.sp1;
    btnkeyboard = entry.btnkeyboard;
    genp = entry.genp;
    OKBtn = entry.OKBtn;
    OKBtn->setDefault(true);
    EP->setFocus();
}

// Must be called before exec(); from then on OkClick and TakeKeyboardText demand the second text.
void TPasswordDialog::AskTwice() { FEntry.AgainRow->show(); }

void TPasswordDialog::OkClick() {
    const QString refusal = PasswordRefusal(EP->text().trimmed());
    if (!refusal.isEmpty()) {
        Prompter().Warn(refusal);
        return;
    }
    // Checked after the refusal, so an unusable password is reported as such first. When asking
    // once, this test always passes.
    if (!RepeatMatches(FEntry)) {
        Prompter().Warn(QString::fromLatin1(kNewPasswordMismatch));
        return;
    }
    accept();
}

void TPasswordDialog::TakeKeyboardText(const QString& text) {
    const bool twice = !FEntry.AgainRow->isHidden();
    // When asking twice, a first text "one" goes into EP and the dialog waits; a second text "two"
    // goes into the repetition and OK is tried, giving the mismatch warning. Both edits are then
    // filled, so a third text replaces EP and the user presses OK.
    if (twice && !EP->text().trimmed().isEmpty() && FEntry.Again->text().isEmpty()) {
        FEntry.Again->setText(text.trimmed());
        OkClick();
        return;
    }
    EP->setText(text.trimmed());
    if (!twice && !EP->text().isEmpty()) OkClick();
}


QString AskPassword(int kind) {
    TPasswordDialog dlg(QApplication::activeWindow());
    dlg.setWindowTitle(PasswordCaption(kind));
    CurrentDialog = &dlg;
    const bool ok = dlg.exec() == QDialog::Accepted;
    CurrentDialog = nullptr;
    QString result = ok ? dlg.EP->text().trimmed() : QString();
    dlg.EP->clear();
    return result;
}

QString AskNewPassword(int kind) {
    TPasswordDialog dlg(QApplication::activeWindow());
    dlg.setWindowTitle(PasswordCaption(kind));
    // Shows the repetition before the dialog opens; this is what sets the function apart from
    // AskPassword.
    dlg.AskTwice();
    CurrentDialog = &dlg;
    const bool ok = dlg.exec() == QDialog::Accepted;
    CurrentDialog = nullptr;
    // EP alone is enough here, because acceptance means the repetition had the same trimmed text.
    QString result = ok ? dlg.EP->text().trimmed() : QString();
    dlg.EP->clear();
    dlg.Again()->clear();
    return result;
}

TPasswordDialog* ActivePasswordDialog() { return CurrentDialog; }

}  // namespace notebook
