/*
 * Works out window places from Qt's framed and unframed rectangles. WindowPlace and FrameMargins
 * both take the frame's thickness from MarginsOf, and PlaceWindow applies a place through resize()
 * and move(). AvailableArea needs no window, only a place.
 */
#include "platform/gui/WindowGeometry.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace gui {

namespace {

QMargins MarginsOf(const QWidget* w) {
    const QRect frame = w->frameGeometry();
    const QRect client = w->geometry();
    return {client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
            frame.bottom() - client.bottom()};
}

}  // namespace

QRect WindowPlace(const QWidget* window) {
    const QMargins frame = MarginsOf(window);
    if (window->windowState() & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen)) {
        // normalGeometry() leaves the frame out, while pos() includes it, so the margins are taken
        // off the corner: a client corner at (108, 130) with margins of 8 and 30 gives (100, 100).
        // An invalid rectangle falls through to the current position and size.
        const QRect normal = window->normalGeometry();
        if (normal.isValid()) return {normal.left() - frame.left(), normal.top() - frame.top(), normal.width(), normal.height()};
    }
    return {window->pos(), window->size()};
}

void PlaceWindow(QWidget* window, const QRect& place, bool max) {
    window->setWindowState(window->windowState() & ~(Qt::WindowMaximized | Qt::WindowMinimized));
    window->resize(place.size());
    window->move(place.topLeft());
    if (max) window->setWindowState(window->windowState() | Qt::WindowMaximized);
}

QRect AvailableArea(const QRect& place) {
    QScreen* screen = QGuiApplication::screenAt(place.center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

QMargins FrameMargins(const QWidget* window) {
    if (window && window->isVisible()) return MarginsOf(window);
    for (const QWidget* w : QApplication::topLevelWidgets())
        if (w != window && w->isVisible() && w->isWindow() && !(w->windowFlags() & Qt::FramelessWindowHint)) {
            // A shown window whose margins are all zero tells nothing about the frame, so the
            // search goes on.
            const QMargins m = MarginsOf(w);
            if (!m.isNull()) return m;
        }
    return {};
}

}  // namespace gui
