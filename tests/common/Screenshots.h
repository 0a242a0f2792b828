#pragma once
// Screenshots of whole windows, and the check that nothing in them is cut off:
// every visible label, button, combo box, tab bar, tool bar and table header
// section of a window is at least as large as it asks to be (its size hint),
// so no text is cut short and no tool hides behind an overflow button; and a
// window is wide enough for its title beside the frame's buttons (a window
// manager cuts it in the middle otherwise). The check reads sizes, not pixels.
//
// ShotFolder() names the folder the pictures go to (VK_SCREENSHOTS; none
// unless set: then only the check runs). `make screenshots` runs the tests
// with it set, once at the normal scale and once at twice the scale.

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QScreen>
#include <QStringList>
#include <QTabBar>
#include <QToolBar>
#include <QToolButton>
#include <QWidget>

#include <cstdlib>

#include "platform/gui/DialogOwner.h"

namespace vktest {

inline QString ShotFolder() {
    const char* folder = std::getenv("VK_SCREENSHOTS");
    return folder && *folder ? QString::fromLocal8Bit(folder) : QString();
}

// What is cut off in window, one line per widget ("QLabel 'Group': 40 < 52").
inline QStringList CutOff(QWidget* window) {
    QStringList out;
    auto name = [](const QWidget* w, const QString& text) {
        return QString::fromLatin1(w->metaObject()->className()) + QStringLiteral(" '") + text + QLatin1Char('\'');
    };
    auto visible = [window](const QWidget* w) { return w->isVisibleTo(window) && w->window() == window; };
    for (QLabel* l : window->findChildren<QLabel*>()) {
        if (!visible(l) || l->text().isEmpty()) continue;
        if (l->wordWrap()) {
            if (l->height() < l->heightForWidth(l->width()))
                out << name(l, l->text()) + QStringLiteral(": height %1 < %2").arg(l->height()).arg(l->heightForWidth(l->width()));
        } else if (l->width() < l->minimumSizeHint().width() || l->height() < l->minimumSizeHint().height()) {
            out << name(l, l->text()) + QStringLiteral(": %1x%2 < %3x%4").arg(l->width()).arg(l->height())
                                            .arg(l->minimumSizeHint().width()).arg(l->minimumSizeHint().height());
        }
    }
    for (QAbstractButton* b : window->findChildren<QAbstractButton*>()) {
        // Tool buttons of tool bars are the bar's to fit; the bar is checked below.
        if (!visible(b) || (qobject_cast<QToolButton*>(b) && qobject_cast<QToolBar*>(b->parentWidget()))) continue;
        if (b->text().isEmpty()) continue;
        if (b->width() < b->sizeHint().width())
            out << name(b, b->text()) + QStringLiteral(": %1 < %2").arg(b->width()).arg(b->sizeHint().width());
    }
    for (QComboBox* c : window->findChildren<QComboBox*>()) {
        if (!visible(c) || c->isEditable()) continue;
        // The longest item must fit, not only the one shown now.
        QComboBox probe;
        probe.setFont(c->font());
        probe.setIconSize(c->iconSize());
        for (int i = 0; i < c->count(); ++i) probe.addItem(c->itemIcon(i), c->itemText(i));
        probe.setSizeAdjustPolicy(QComboBox::AdjustToContents);
        const int needed = std::max(probe.sizeHint().width(), c->sizeHint().width());
        if (c->count() > 0 && c->width() < needed)
            out << name(c, c->currentText()) + QStringLiteral(": %1 < %2").arg(c->width()).arg(needed);
    }
    for (QTabBar* t : window->findChildren<QTabBar*>()) {
        if (!visible(t) || t->count() == 0) continue;
        if (t->width() < t->sizeHint().width())
            out << name(t, t->tabText(0)) + QStringLiteral(": %1 < %2").arg(t->width()).arg(t->sizeHint().width());
    }
    for (QToolBar* b : window->findChildren<QToolBar*>()) {
        if (!visible(b)) continue;
        // The bar's own overflow button shows when its tools do not fit.
        for (QToolButton* more : b->findChildren<QToolButton*>(QStringLiteral("qt_toolbar_ext_button")))
            if (more->isVisible()) out << name(b, b->windowTitle()) + QStringLiteral(": tools hidden behind the overflow button");
    }
    for (QHeaderView* h : window->findChildren<QHeaderView*>()) {
        if (!visible(h) || h->orientation() != Qt::Horizontal || !h->model()) continue;
        for (int i = 0; i < h->count(); ++i) {
            if (h->isSectionHidden(i)) continue;
            const QString text = h->model()->headerData(i, Qt::Horizontal).toString();
            if (text.isEmpty()) continue;
            // The least a section asks for (text, margins, sort arrow), not what its contents would like.
            const int needed = h->sectionSizeHint(i);
            if (h->sectionSize(i) < needed)
                out << name(h, text) + QStringLiteral(": %1 < %2").arg(h->sectionSize(i)).arg(needed);
        }
    }
    if (!window->windowTitle().isEmpty() && window->width() < gui::TitleWidth(window))
        out << QStringLiteral("title '") + window->windowTitle() +
                   QStringLiteral("': %1 < %2").arg(window->width()).arg(gui::TitleWidth(window));
    return out;
}

// Saves window's picture as <ShotFolder()>/<name>.png when a folder is set.
inline void SaveShot(QWidget* window, const QString& name) {
    const QString folder = ShotFolder();
    if (folder.isEmpty()) return;
    QDir().mkpath(folder);
    window->grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

}  // namespace vktest
