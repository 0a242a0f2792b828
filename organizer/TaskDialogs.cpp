/*
 * Moves task and timer data between records and form widgets. For a task, init fills the widgets,
 * OKBtnClick checks them, and loadTarea writes them back once the dialog was accepted; a timer
 * starts from preset values and is built anew from the form. The helpers at the top serve the date
 * and time conversion and the parts both dialogs share. Nothing is stored here: the caller owns
 * the record and decides what happens to it.
 */
#include "organizer/TaskDialogs.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTimeEdit>
#include <QVBoxLayout>

#include "notebook/logic/ProgramState.h"
#include "notebook/logic/Prompter.h"

namespace organizer {

namespace {

QDate ToQDate(rtl::TDateTime v) {
    int y, m, d;
    rtl::DecodeDate(v, y, m, d);
    return QDate(y, m, d);
}
QTime ToQTime(rtl::TDateTime v) { return QTime(rtl::HourOf(v), rtl::MinuteOf(v)); }
// Seconds and milliseconds are set to zero, as the pickers go down to minutes. A start of 10:15:40
// therefore comes back from an unchanged dialog as 10:15:00.
rtl::TDateTime FromPickers(const QDateEdit* date, const QTimeEdit* time) {
    const QDate d = date->date();
    const QTime t = time->time();
    return rtl::EncodeDateTime(d.year(), d.month(), d.day(), t.hour(), t.minute(), 0, 0);
}

void StylePickers(QDateEdit* date, QTimeEdit* time) {
    date->setDisplayFormat(notebook::AppPrefs.AgendaMontFirst ? QStringLiteral("MM/dd/yyyy") : QStringLiteral("dd/MM/yyyy"));
    date->setCalendarPopup(true);
    time->setDisplayFormat(notebook::AppPrefs.Agenda24h ? QStringLiteral("HH:mm") : QStringLiteral("hh:mm AP"));
}

// Connects Cancel but leaves accepted to the caller, since each dialog has to check its fields
// before it may close.
QDialogButtonBox* OkCancel(QDialog* dialog) {
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

}  // namespace

TTaskDialog::TTaskDialog(const QString& caption, QWidget* parent) : QDialog(parent) {
    setWindowTitle(caption);
    auto* form = new QFormLayout;
    subject = new QLineEdit(this);
    comments = new QPlainTextEdit(this);
    startDate = new QDateEdit(this);
    startTime = new QTimeEdit(this);
    dueDate = new QDateEdit(this);
    dueTime = new QTimeEdit(this);
    StylePickers(startDate, startTime);
    StylePickers(dueDate, dueTime);
    auto* start = new QHBoxLayout;
    start->addWidget(startDate);
    start->addWidget(startTime);
    auto* due = new QHBoxLayout;
    due->addWidget(dueDate);
    due->addWidget(dueTime);
    showNotification = new QCheckBox(QStringLiteral("Show Notification"), this);
    minutesBefore = new QSpinBox(this);
    // init's setValue clamps to this range, so it must be in place first; with the default maximum
    // of 99 a stored 120 would turn into 99.
    minutesBefore->setRange(2, 600);
    auto* alarm = new QHBoxLayout;
    alarm->addWidget(showNotification);
    alarm->addWidget(minutesBefore);
    alarm->addWidget(new QLabel(QStringLiteral("minutes before"), this));
    auto* week = new QHBoxLayout;
    const char* letters[] = {"S", "M", "T", "W", "T", "F", "S"};
    for (int i = 0; i < 7; ++i) {
        days[i] = new QCheckBox(QString::fromLatin1(letters[i]), this);
        week->addWidget(days[i]);
    }
    alldays = new QCheckBox(QStringLiteral("All Days"), this);
    week->addWidget(alldays);
    // Uses clicked rather than toggled: init sets this box from code, and that must not overwrite
    // the single days it has just filled.
    connect(alldays, &QCheckBox::clicked, this, &TTaskDialog::alldaysClick);
    form->addRow(QStringLiteral("Subject"), subject);
    form->addRow(QStringLiteral("Start"), start);
    form->addRow(QStringLiteral("Due"), due);
    form->addRow(alarm);
    form->addRow(QStringLiteral("Repeat"), week);
    form->addRow(QStringLiteral("Comments"), comments);
    auto* buttons = OkCancel(this);
    connect(buttons, &QDialogButtonBox::accepted, this, &TTaskDialog::OKBtnClick);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
}

void TTaskDialog::init(const TMyTareas& task) {
    subject->setText(task.title);
    comments->setPlainText(task.memo);
    startDate->setDate(ToQDate(task.fecha));
    startTime->setTime(ToQTime(task.fecha));
    dueDate->setDate(ToQDate(task.fechafin));
    dueTime->setTime(ToQTime(task.fechafin));
    showNotification->setChecked(task.alashow);
    minutesBefore->setValue(task.alatime);
    // Position i of repite is weekday i, with Sunday at 0, and '1' means ticked. The size check
    // comes first because the string may be shorter than seven characters; missing days stay
    // unticked.
    for (int i = 0; i < 7; ++i) days[i]->setChecked(i < task.repite.size() && task.repite[i] == QLatin1Char('1'));
    alldays->setChecked(task.repite == QStringLiteral("1111111"));
}

// Overwrites the fields that the form covers and leaves the others in task as the caller passed
// them. Texts are trimmed at both ends.
void TTaskDialog::loadTarea(TMyTareas& task) const {
    task.title = subject->text().trimmed();
    task.memo = comments->toPlainText().trimmed();
    task.fecha = FromPickers(startDate, startTime);
    task.fechafin = FromPickers(dueDate, dueTime);
    task.alashow = showNotification->isChecked();
    task.alatime = minutesBefore->value();
    // Starts from seven blanks so that each index below exists. Monday and Friday ticked give a
    // '1' at positions 1 and 5 and blanks elsewhere.
    task.repite = QStringLiteral("       ");
    for (int i = 0; i < 7; ++i)
        if (days[i]->isChecked()) task.repite[i] = QLatin1Char('1');
    // A zero timer marks the record as a task; the tasks window refuses to edit or clone entries
    // where it is not zero.
    task.timer = 0;
    task.lapso = 0;
}

void TTaskDialog::OKBtnClick() {
    if (!CheckSubject(subject->text(), notebook::Prompter())) return;
    // A number outside the box's range (a typed "1") would otherwise be
    // dropped for the old value without a word.
    bool number = false;
    // Reads the text itself instead of value(), which may already hold a corrected number. An
    // empty box fails the conversion, and a typed "1" gives 1, below the minimum of 2; both lead
    // to the warning, and the focus returns to the box.
    const int typed = minutesBefore->cleanText().trimmed().toInt(&number);
    if (!number || typed < minutesBefore->minimum() || typed > minutesBefore->maximum()) {
        notebook::Prompter().Warn(QStringLiteral("The notification can come from %1 to %2 minutes before the start!")
                                      .arg(minutesBefore->minimum())
                                      .arg(minutesBefore->maximum()));
        minutesBefore->setFocus();
        return;
    }
    accept();
}

void TTaskDialog::alldaysClick() {
    // Copies the state both ways: ticking the box ticks all seven days, unticking it clears them.
    for (QCheckBox* day : days) day->setChecked(alldays->isChecked());
}

TTimerDialog::TTimerDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("New Timer"));
    subject = new QLineEdit(QStringLiteral("Untitled"), this);
    minutes = new QSpinBox(this);
    // Must come before setValue, which would otherwise clamp LastTimerMinutes to the default 0 to
    // 99.
    minutes->setRange(1, 10000);
    minutes->setValue(LastTimerMinutes);
    repeat = new QCheckBox(QStringLiteral("Repeat"), this);
    comments = new QPlainTextEdit(this);
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Subject"), subject);
    form->addRow(QStringLiteral("Minutes"), minutes);
    form->addRow(repeat);
    form->addRow(QStringLiteral("Comments"), comments);
    auto* buttons = OkCancel(this);
    connect(buttons, &QDialogButtonBox::accepted, this, &TTimerDialog::OKBtnClick);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
}

void TTimerDialog::loadTarea(TMyTareas& task, rtl::TDateTime now) const {
    // Replaces the whole record, unlike the task dialog's loadTarea, so nothing the caller had in
    // task survives.
    task = TTasksLogic::MakeTimer(subject->text(), comments->toPlainText(), minutes->value(), repeat->isChecked(), now);
}

void TTimerDialog::OKBtnClick() {
    if (CheckSubject(subject->text(), notebook::Prompter())) accept();
}

}  // namespace organizer
