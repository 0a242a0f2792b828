#include "platform/gui/DialogOwner.h"

#include <QApplication>
#include <QBoxLayout>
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

void FitTitle(QWidget* dialog) {
    const int title = TitleWidth(dialog);
    if (dialog->width() >= title) return;
    QLayout* layout = dialog->layout();
    if (layout && layout->sizeConstraint() == QLayout::SetFixedSize) {
        // The layout sets the size from its contents at every change; the
        // room for the title has to be one of them.
        const QMargins m = layout->contentsMargins();
        const int inner = title - m.left() - m.right();
        auto* box = qobject_cast<QBoxLayout*>(layout);
        if (box && (box->direction() == QBoxLayout::TopToBottom || box->direction() == QBoxLayout::BottomToTop))
            box->addStrut(inner);
        else
            layout->addItem(new QSpacerItem(inner, 0, QSizePolicy::Fixed, QSizePolicy::Fixed));
        layout->activate();
    } else if (dialog->minimumWidth() == dialog->maximumWidth()) {
        dialog->setFixedWidth(title);  // stays fixed, only wider
    } else {
        if (dialog->maximumWidth() < title) dialog->setMaximumWidth(title);
        dialog->resize(title, dialog->height());
    }
}

bool TDialogKeeper::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::Show || !watched->isWidgetType()) return false;
    auto* shown = static_cast<QWidget*>(watched);
    if (!shown->isWindow()) return false;
    if (qobject_cast<QDialog*>(shown)) FitTitle(shown);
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
