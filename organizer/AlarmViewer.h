#pragma once
// The HTML viewer of the tasks details and of the alarm history. It loads only
// the program's own four pictures ("C.bmp" calendar, "T.bmp" task, "R.bmp"
// repeat, "X.bmp" timer), drawn here; every other resource a page names (a
// file, a network address, another picture) is refused, and links are never
// followed by the viewer itself: the owner handles anchorClicked.

#include <QImage>
#include <QTextBrowser>

namespace organizer {

// The picture for 'C', 'R', 'T' or 'X' (24 x 24 for C and T, 16 x 16 for R and X).
QImage AlarmPicture(char which);

class TAlarmViewer : public QTextBrowser {
    Q_OBJECT
public:
    explicit TAlarmViewer(QWidget* parent = nullptr);
    QVariant loadResource(int type, const QUrl& name) override;
};

}  // namespace organizer
