#include "platform/gui/DialogOwner.h"

#include <QApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QEvent>
#include <QWidget>
#include <QWindow>

namespace gui {

QWidget* DialogOwner(QWidget* fallback) {
    if (QWidget* modal = QApplication::activeModalWidget()) return modal;
    if (QWidget* active = QApplication::activeWindow()) return active;
    return fallback;
}

int TitleWidth(const QWidget* window) {
    QFont bold = window->font();
    bold.setBold(true);
    // The frame's icon and its close button (and some air) beside the title.
    return QFontMetrics(bold).horizontalAdvance(window->windowTitle()) + 5 * QFontMetrics(bold).height() + 16;
}

bool TDialogKeeper::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::Show || !watched->isWidgetType()) return false;
    auto* shown = static_cast<QWidget*>(watched);
    if (!shown->isWindow()) return false;
    if (qobject_cast<QDialog*>(shown)) {
        const int title = TitleWidth(shown);
        if (shown->width() < title && shown->maximumWidth() >= title) shown->resize(title, shown->height());
    }
    if (!shown->isModal() || (shown->windowFlags() & Qt::WindowStaysOnTopHint)) return false;
    QWindow* handle = shown->windowHandle();
    if (!handle) return false;
    for (const QWidget* w : QApplication::topLevelWidgets()) {
        if (w == shown || !w->isVisible() || !(w->windowFlags() & Qt::WindowStaysOnTopHint)) continue;
        // The native window changes in place: changing the widget's flags would hide it again.
        handle->setFlags(handle->flags() | Qt::WindowStaysOnTopHint);
        shown->raise();
        break;
    }
    return false;
}

}  // namespace gui
