#include "notebook/logic/Prompter.h"

namespace notebook {

namespace {
TNullPrompter NullPrompter;
IPrompter* CurrentPrompter = &NullPrompter;
}  // namespace

IPrompter& Prompter() { return *CurrentPrompter; }
void SetPrompter(IPrompter* prompter) { CurrentPrompter = prompter ? prompter : &NullPrompter; }

}  // namespace notebook
