#pragma once
// TClearEventsDialog, "Clear Calendar Events": clear the events before a date or all of
// them, optionally only the repeating ones. OK asks once more and only Yes
// closes it; the calendar reads the choice with Request.

#include <QDialog>

#include "organizer/logic/CalendarLogic.h"

class QCheckBox;
class QDateEdit;
class QRadioButton;

namespace organizer {

class TClearEventsDialog : public QDialog {
    Q_OBJECT
public:
    // now: the date the picker starts at.
    explicit TClearEventsDialog(QWidget* parent, rtl::TDateTime now = rtl::Now());
    void OKBtnClick();
    TClearRequest Request() const;

    QRadioButton* viejos;
    QDateEdit* fecha;
    QRadioButton* todos;
    QCheckBox* onlyrep;
};

}  // namespace organizer
