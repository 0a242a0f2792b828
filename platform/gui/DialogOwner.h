#pragma once
// Which window a dialog belongs to, and keeping modal questions in sight. A
// dialog parented to the window that asked goes back to that window when it
// closes (not to the main window, which would then cover an organizer window),
// and the window manager gives it no minimise or maximise buttons.

#include <QObject>

class QWidget;

namespace gui {

// The window a new dialog belongs to: the modal dialog in front, else the active
// window, else fallback.
QWidget* DialogOwner(QWidget* fallback);

// The room a dialog needs for its title: the title in the desktop's bold
// font with the frame's buttons beside it (window managers cut a title that
// does not fit to "Choos… sword").
int TitleWidth(const QWidget* window);

// Makes dialog at least TitleWidth wide. A dialog of fixed size stays fixed,
// only wider (its layout's fixed size included); others are resized.
void FitTitle(QWidget* dialog);

// Installed on the application, for each window as it shows: a modal window
// that shows while another window of the program stays on top (the folder
// search, the alarms) stays on top too, so a question is never hidden behind a
// window that waits for it; a dialog is made wide enough for its title.
class TDialogKeeper : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace gui
