/*
 * Lets the user pick a date on a month calendar or step to it with arrows. The selected day of
 * Calendar1 is the only stored date: Date reads it, SetDate writes it and Step goes through both.
 * Calendar1Change copies its month and year to the labels. A held arrow repeats Step through
 * Timer1, with the arrow's tag kept in t.
 */
#include "organizer/BirthdayDialog.h"

#include <QCalendarWidget>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "notebook/logic/ProgramState.h"
#include "organizer/logic/CalendarViews.h"

namespace organizer {

TBirthdayDialog::TBirthdayDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint) {
    setWindowTitle(QStringLiteral("Select Birthday Date"));
    auto* layout = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout;
    // Qt emits clicked after released, so a short press makes its one step here, while the timer
    // adds steps only during a hold. Held for 500 ms, an arrow steps at about 333 and 463 ms, and
    // once more on release over the button.
    auto arrow = [this](const QString& text, int tag) {
        auto* b = new QToolButton(this);
        b->setText(text);
        connect(b, &QToolButton::pressed, this, [this, tag] { activateTimer(tag); });
        connect(b, &QToolButton::released, this, &TBirthdayDialog::deactivatetimer);
        connect(b, &QToolButton::clicked, this, [this, tag] { Step(tag); });
        return b;
    };
    monthBack = arrow(QStringLiteral("<"), 1);
    monthforward = arrow(QStringLiteral(">"), 2);
    yearback = arrow(QStringLiteral("<<"), 3);
    yearforward = arrow(QStringLiteral(">>"), 4);
    Month = new QLabel(this);
    year = new QLabel(this);
    QFont bold = font();
    bold.setBold(true);
    Month->setFont(bold);
    year->setFont(bold);
    bar->addWidget(monthBack);
    bar->addWidget(Month, 1);
    bar->addWidget(monthforward);
    bar->addSpacing(12);
    bar->addWidget(yearback);
    bar->addWidget(year);
    bar->addWidget(yearforward);
    layout->addLayout(bar);
    Calendar1 = new QCalendarWidget(this);
    Calendar1->setFirstDayOfWeek(Qt::Sunday);
    Calendar1->setNavigationBarVisible(false);
    Calendar1->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    layout->addWidget(Calendar1);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(box);
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    Timer1 = new QTimer(this);
    Timer1->setInterval(333);
    connect(Timer1, &QTimer::timeout, this, &TBirthdayDialog::Timer1Timer);
    connect(Calendar1, &QCalendarWidget::selectionChanged, this, &TBirthdayDialog::Calendar1Change);
    // Fills the labels for the calendar's initial date, for which no selectionChanged arrives.
    Calendar1Change();
}

void TBirthdayDialog::SetDate(rtl::TDateTime date) {
    int y, m, d;
    rtl::DecodeDate(date, y, m, d);
    Calendar1->setCurrentPage(y, m);
    Calendar1->setSelectedDate(QDate(y, m, d));
    // Called directly because selectionChanged is not emitted when the date equals the one already
    // selected.
    Calendar1Change();
}

rtl::TDateTime TBirthdayDialog::Date() const {
    const QDate d = Calendar1->selectedDate();
    return rtl::EncodeDate(d.year(), d.month(), d.day());
}

void TBirthdayDialog::Calendar1Change() {
    const QDate d = Calendar1->selectedDate();
    // The month, 1 to 12, is the index as it stands, so January is entry 1 and not entry 0.
    Month->setText(notebook::LongMonthNames[static_cast<std::size_t>(d.month())]);
    year->setText(QString::number(d.year()));
}

void TBirthdayDialog::Step(int tag) {
    switch (tag) {
    case 1: SetDate(TCalendarViews::StepMonth(Date(), -1)); break;
    case 2: SetDate(TCalendarViews::StepMonth(Date(), 1)); break;
    case 3: SetDate(TCalendarViews::StepYear(Date(), -1)); break;
    case 4: SetDate(TCalendarViews::StepYear(Date(), 1)); break;
    default: break;
    }
}

void TBirthdayDialog::activateTimer(int tag) {
    t = tag;
    Timer1->setInterval(333);
    Timer1->start();
}

void TBirthdayDialog::deactivatetimer() {
    Timer1->stop();
    Timer1->setInterval(333);
}

void TBirthdayDialog::Timer1Timer() {
    // The first timeout comes after 333 ms; from then on the steps follow at 130 ms, until
    // deactivatetimer restores the longer delay.
    Timer1->setInterval(130);
    Step(t);
}

}  // namespace organizer
