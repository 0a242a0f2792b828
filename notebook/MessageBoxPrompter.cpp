/*
 * Shows the program's warnings, questions and input requests as modal dialogs and hands the
 * answers back. Each call blocks until the user has answered, and each looks up its owner window
 * anew, so a dialog opened later can own the next one. Input values double as the starting text
 * and the result, and change only on OK.
 */
#include "notebook/MessageBoxPrompter.h"

#include <QGuiApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>

#include "platform/gui/DialogOwner.h"

namespace notebook {

void TMessageBoxPrompter::Warn(const QString& text) {
    QMessageBox::warning(gui::DialogOwner(FParent), u"Warning"_qs, text, QMessageBox::Ok);
}

void TMessageBoxPrompter::Inform(const QString& text) {
    QMessageBox::information(gui::DialogOwner(FParent), u"Information"_qs, text, QMessageBox::Ok);
}

bool TMessageBoxPrompter::Confirm(const QString& text) {
    // A question may come in the middle of a long task that shows the wait cursor.
    QGuiApplication::setOverrideCursor(QCursor(Qt::ArrowCursor));
    // No is the default button, so pressing Enter without reading confirms nothing. Closing the
    // box counts as No as well.
    const bool yes = QMessageBox::question(gui::DialogOwner(FParent), u"Confirm"_qs, text, QMessageBox::Yes | QMessageBox::No,
                                           QMessageBox::No) == QMessageBox::Yes;
    QGuiApplication::restoreOverrideCursor();
    return yes;
}

bool TMessageBoxPrompter::AskText(const QString& caption, const QString& prompt, QString& value) {
    bool ok = false;
    // The answer goes into its own variable first, because on Cancel getText returns an empty
    // string that would wipe out the caller's value.
    const QString answer = QInputDialog::getText(gui::DialogOwner(FParent), caption, prompt, QLineEdit::Normal, value, &ok);
    if (ok) value = answer;
    return ok;
}

bool TMessageBoxPrompter::AskPassword(const QString& caption, const QString& prompt, QString& value) {
    bool ok = false;
    const QString answer = QInputDialog::getText(gui::DialogOwner(FParent), caption, prompt, QLineEdit::Password, value, &ok);
    if (ok) value = answer;
    return ok;
}

}  // namespace notebook
