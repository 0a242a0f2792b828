#pragma once
// The place of the three organizer windows (1 tasks, 2 calendar, 3 contacts)
// in the module settings file: read, fitted to the screen and given when a
// window opens; read back and written when it closes. What is written is what
// was given, so closing and reopening leaves a window where it was.

class QWidget;

namespace organizer {

// Returns the client height the window was given (its layout may split it).
int RestoreModuleWindow(QWidget* window, int module);
void StoreModuleWindow(const QWidget* window, int module);

}  // namespace organizer
