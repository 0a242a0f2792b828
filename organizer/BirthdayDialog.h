#pragma once
// TBirthdayDialog, "Select Birthday Date": a month calendar with arrows that step by
// month and by year (a day above 28 becomes 28 first) and repeat while held.
// The caller sets the date, runs the dialog and reads the date after OK.

#include <QDialog>

#include "platform/rtl/DateUtils.h"

class QCalendarWidget;
class QLabel;
class QTimer;
class QToolButton;

namespace organizer {

class TBirthdayDialog : public QDialog {
    Q_OBJECT
public:
    explicit TBirthdayDialog(QWidget* parent = nullptr);
    void SetDate(rtl::TDateTime date);
    rtl::TDateTime Date() const;

    // One step of arrow tag 1 month back, 2 month forward, 3 year back, 4 year forward.
    void Step(int tag);
    void activateTimer(int tag);
    void deactivatetimer();
    void Timer1Timer();

    QCalendarWidget* Calendar1;
    QLabel* Month;
    QLabel* year;
    QToolButton *monthBack, *monthforward, *yearback, *yearforward;
    QTimer* Timer1;
    int t = 0;

private:
    void Calendar1Change();
};

}  // namespace organizer
