/*
 * Restores and stores a module window's place through one settings function, ModuleWindowGeometry,
 * whose last argument selects reading (true) or writing (false). Both directions pass the same
 * screen size and module number, so they address the same entry.
 */
#include "organizer/ModuleWindowPlace.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include "notebook/logic/Settings.h"
#include "notebook/logic/SharedRoutines.h"
#include "notebook/logic/WindowPlacement.h"
#include "platform/gui/WindowGeometry.h"

namespace organizer {

namespace {

QString ModuleSettings() { return notebook::ModuleSettingsFileName(QCoreApplication::applicationDirPath()); }

// Falls back to 1024 x 768 when there is no primary screen.
QSize ScreenSize() {
    const QScreen* s = QGuiApplication::primaryScreen();
    return s ? s->size() : QSize(1024, 768);
}

}  // namespace

int RestoreModuleWindow(QWidget* window, int module) {
    int left = 0, top = 0, width = 0, height = 0;
    bool max = false;
    const QSize screen = ScreenSize();
    notebook::ModuleWindowGeometry(ModuleSettings(), screen.width(), screen.height(), module, left, top, width, height,
                                   max, true);
    // A maximised window keeps the place it had before, or the default centred one.
    if (width <= 0 || height <= 0) {
        width = window->width();
        height = window->height();
        left = (screen.width() - width) / 2;
        top = (screen.height() - height) / 2;
    }
    const QRect stored(left, top, width, height);
    // Fitting takes the frame margins into account, because the stored rectangle leaves out the
    // frame.
    const QRect place = notebook::FitWindowToScreen(stored, gui::FrameMargins(window), gui::AvailableArea(stored));
    gui::PlaceWindow(window, place, max);
    return place.height();
}

void StoreModuleWindow(const QWidget* window, int module) {
    const QRect place = gui::WindowPlace(window);
    int left = place.left(), top = place.top(), width = place.width(), height = place.height();
    // The maximised state is stored beside the place, so that restoring can bring back both.
    bool max = window->isMaximized();
    const QSize screen = ScreenSize();
    notebook::ModuleWindowGeometry(ModuleSettings(), screen.width(), screen.height(), module, left, top, width, height,
                                   max, false);
}

}  // namespace organizer
