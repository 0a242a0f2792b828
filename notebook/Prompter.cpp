/*
 * Puts the program's messages and questions into modal Qt boxes, and keeps the one prompter that
 * Prompter() hands out to the rest of the program.
 */
#include "notebook/Prompter.h"

#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>

namespace notebook {

void TMessageBoxPrompter::Warn(const QString& text) {
    QMessageBox::warning(FParent, u"Warning"_qs, text, QMessageBox::Ok);
}

void TMessageBoxPrompter::Inform(const QString& text) {
    QMessageBox::information(FParent, u"Information"_qs, text, QMessageBox::Ok);
}

bool TMessageBoxPrompter::Confirm(const QString& text) {
    // No is the default button, so pressing Enter without reading does not confirm.
    return QMessageBox::question(FParent, u"Confirm"_qs, text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

bool TMessageBoxPrompter::AskText(const QString& caption, const QString& prompt, QString& value) {
    bool ok = false;
    const QString answer = QInputDialog::getText(FParent, caption, prompt, QLineEdit::Normal, value, &ok);
    // The caller's value changes only on OK. An empty answer given with OK still counts as an
    // answer.
    if (ok) value = answer;
    return ok;
}

bool TMessageBoxPrompter::AskPassword(const QString& caption, const QString& prompt, QString& value) {
    bool ok = false;
    const QString answer = QInputDialog::getText(FParent, caption, prompt, QLineEdit::Password, value, &ok);
    if (ok) value = answer;
    return ok;
}

namespace {
TNullPrompter NullPrompter;
// Starts at the null prompter, so Prompter() has an object to return even before SetPrompter is
// called.
IPrompter* CurrentPrompter = &NullPrompter;
}  // namespace

IPrompter& Prompter() { return *CurrentPrompter; }
// Only the pointer is kept: the prompter must live until another one, or null, is set.
void SetPrompter(IPrompter* prompter) { CurrentPrompter = prompter ? prompter : &NullPrompter; }

}  // namespace notebook
