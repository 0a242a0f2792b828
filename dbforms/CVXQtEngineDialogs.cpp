/*
 * Answers the engine's requests for user input with Qt dialogs. The password and message calls
 * block in a nested event loop until the user responds, whereas CreateWaitForm returns at once
 * with a form that is still hidden.
 */
#include "dbforms/CVXQtEngineDialogs.h"

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>

#include "dbforms/CVXDlgWait.h"
#include "dbforms/CVXPasswordDialog.h"

namespace dbengine {

namespace {

QString Title() { return QApplication::applicationName(); }

}  // namespace

bool TCVXQtEngineDialogs::AskPassword(rtl::String& Password) {
    TCVXPassDialog dialog(FParent);
    dialog.Pass->clear();
    dialog.lbName->clear();
    const bool ok = dialog.exec() == QDialog::Accepted;
    // Password is written only on acceptance; after a cancel the caller's string keeps its former
    // content.
    if (ok) Password = dialog.Pass->text().toStdU16String();
    // The typed text does not outlive the dialog in the edit's buffer.
    dialog.Pass->setText(QString(dialog.Pass->text().size(), QLatin1Char(' ')));
    dialog.Pass->clear();
    return ok;
}

bool TCVXQtEngineDialogs::Confirm(const rtl::String& Text) {
    // Closing the box without choosing Yes counts as a refusal.
    return QMessageBox::question(FParent, Title(), QString::fromStdU16String(Text),
                                 QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

void TCVXQtEngineDialogs::Inform(const rtl::String& Text) {
    QMessageBox::information(FParent, Title(), QString::fromStdU16String(Text), QMessageBox::Ok);
}

void TCVXQtEngineDialogs::Warn(const rtl::String& Text) {
    QMessageBox::warning(FParent, Title(), QString::fromStdU16String(Text), QMessageBox::Ok);
}

std::unique_ptr<ICVXWaitForm> TCVXQtEngineDialogs::CreateWaitForm() { return std::make_unique<TfrmWait>(); }

}  // namespace dbengine
