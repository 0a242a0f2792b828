/*
 * Keeps the pointer to the prompter in use, which SetPrompter changes and TInstalledPrompter reads
 * at each call.
 */
#include "notebook/logic/Prompter.h"

namespace notebook {

namespace {
TNullPrompter NullPrompter;
IPrompter* CurrentPrompter = &NullPrompter;
}  // namespace

IPrompter& Prompter() { return *CurrentPrompter; }
// Null becomes NullPrompter, so Prompter() can dereference the pointer untested.
void SetPrompter(IPrompter* prompter) { CurrentPrompter = prompter ? prompter : &NullPrompter; }

// A TInstalledPrompter must not itself be installed: these calls would then recurse without end.
void TInstalledPrompter::Warn(const QString& text) { Prompter().Warn(text); }
void TInstalledPrompter::Inform(const QString& text) { Prompter().Inform(text); }
bool TInstalledPrompter::Confirm(const QString& text) { return Prompter().Confirm(text); }
bool TInstalledPrompter::AskText(const QString& caption, const QString& prompt, QString& value) {
    return Prompter().AskText(caption, prompt, value);
}
bool TInstalledPrompter::AskPassword(const QString& caption, const QString& prompt, QString& value) {
    return Prompter().AskPassword(caption, prompt, value);
}

}  // namespace notebook
