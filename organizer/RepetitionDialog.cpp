/*
 * Edits one repetition rule through widgets bound to a working copy, repitenota. Data runs two
 * ways: showRepiteNote pushes the copy into the widgets, and the lambdas connected in the
 * constructor write user edits back and refresh the caption through Changed. FShowing separates
 * the two directions: while it is set, the handlers that write to the copy return at once. A
 * caller runs init before showing the dialog and reads repitenota afterwards, telling the outcomes
 * apart by the result code.
 */
#include "organizer/RepetitionDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "notebook/logic/ProgramState.h"
#include "notebook/logic/Prompter.h"
#include "notebook/logic/SharedRoutines.h"

namespace organizer {

namespace {

// Keeps the calendar day and drops any time of day, since a date picker has no place for it.
QDate ToQDate(rtl::TDateTime v) {
    int y, m, d;
    rtl::DecodeDate(v, y, m, d);
    return QDate(y, m, d);
}

rtl::TDateTime FromQDate(const QDate& d) { return rtl::EncodeDate(d.year(), d.month(), d.day()); }

}  // namespace

// CustomizeWindowHint switches off the default title bar buttons and leaves the bare title, which
// here carries the description of the rule.
TRepetitionDialog::TRepetitionDialog(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint) {
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    repite = new QComboBox(this);
    repite->addItems({QStringLiteral("Daily"), QStringLiteral("Weekly"), QStringLiteral("Monthly"), QStringLiteral("Yearly")});
    form->addRow(QStringLiteral("Repeats"), repite);
    auto* every = new QHBoxLayout;
    lapso = new QSpinBox(this);
    // The ranges are set before init loads values, because a spin box clamps to the range it has
    // at that moment; its default maximum is 99, so an interval of 100 would be cut.
    lapso->setRange(1, 100);
    unit = new QLabel(QStringLiteral("day"), this);
    every->addWidget(lapso);
    every->addWidget(unit);
    every->addStretch();
    form->addRow(QStringLiteral("Repeat every"), every);

    // "Repeat on" and "Repeat by" share one place; the kind shows one of them.
    repeatOn = new QWidget(this);
    auto* on = new QHBoxLayout(repeatOn);
    on->setContentsMargins(0, 0, 0, 0);
    // Box i stands for repitenota.days[i], with Sunday at 0 and Saturday at 6. The order of the
    // letters must stay in step with that array.
    const char* letters[] = {"S", "M", "T", "W", "T", "F", "S"};
    for (int i = 0; i < 7; ++i) {
        days[i] = new QCheckBox(QString::fromLatin1(letters[i]), repeatOn);
        on->addWidget(days[i]);
    }
    alldays = new QCheckBox(QStringLiteral("All Days"), repeatOn);
    on->addWidget(alldays);
    // A container of its own hides both monthly buttons in one call and also makes dm and dw an
    // exclusive pair, because Qt groups radio buttons by parent.
    repeatBy = new QWidget(this);
    auto* by = new QHBoxLayout(repeatBy);
    by->setContentsMargins(0, 0, 0, 0);
    dm = new QRadioButton(QStringLiteral("day of the month"), repeatBy);
    dw = new QRadioButton(QStringLiteral("day of the week"), repeatBy);
    by->addWidget(dm);
    by->addWidget(dw);
    auto* place = new QVBoxLayout;
    place->addWidget(repeatOn);
    place->addWidget(repeatBy);
    auto* placeLabel = new QLabel(QStringLiteral("Repeat on"), this);
    form->addRow(placeLabel, place);
    desde = new QLineEdit(this);
    desde->setReadOnly(true);
    form->addRow(QStringLiteral("Starts on"), desde);
    auto* ends = new QVBoxLayout;
    // The three end choices share the dialog as parent, which makes them exclusive among
    // themselves although they sit in different layouts.
    foreverBtn = new QRadioButton(QStringLiteral("Never"), this);
    auto* after = new QHBoxLayout;
    repeticiones = new QRadioButton(QStringLiteral("After"), this);
    numero = new QSpinBox(this);
    numero->setRange(1, 999);
    after->addWidget(repeticiones);
    after->addWidget(numero);
    after->addWidget(new QLabel(QStringLiteral("occurrences"), this));
    after->addStretch();
    auto* until = new QHBoxLayout;
    hastar = new QRadioButton(QStringLiteral("On"), this);
    hasta = new QDateEdit(this);
    hasta->setDisplayFormat(notebook::AppPrefs.AgendaMontFirst ? QStringLiteral("MM/dd/yyyy") : QStringLiteral("dd/MM/yyyy"));
    hasta->setCalendarPopup(true);
    until->addWidget(hastar);
    until->addWidget(hasta);
    until->addStretch();
    ends->addWidget(foreverBtn);
    ends->addLayout(after);
    ends->addLayout(until);
    form->addRow(QStringLiteral("Ends on"), ends);
    layout->addLayout(form);

    auto* buttons = new QHBoxLayout;
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    auto* clear = new QPushButton(QStringLiteral("Clear"), this);
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    buttons->addWidget(clear);
    layout->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, &TRepetitionDialog::OKBtnClick);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(clear, &QPushButton::clicked, this, &TRepetitionDialog::clearBtnClick);

    // A new kind changes which widgets are visible and the unit text, so the whole view is redrawn
    // from the copy. Weekly (index 1) goes through DefaultWeekday first. Changed is called here
    // because the redraw runs with the handlers muted and leaves the caption alone.
    connect(repite, &QComboBox::currentIndexChanged, this, [this, placeLabel](int index) {
        if (FShowing) return;
        repitenota.repite = index;
        if (index == 1) DefaultWeekday(repitenota);
        showRepiteNote();
        placeLabel->setText(index == 2 ? QStringLiteral("Repeat by") : QStringLiteral("Repeat on"));
        Changed();
    });
    connect(lapso, &QSpinBox::valueChanged, this, [this](int v) {
        if (FShowing) return;
        repitenota.every = v;
        Changed();
    });
    connect(numero, &QSpinBox::valueChanged, this, [this](int v) {
        if (FShowing) return;
        repitenota.times = v;
        Changed();
    });
    for (int i = 0; i < 7; ++i) {
        connect(days[i], &QCheckBox::toggled, this, [this, i](bool on) {
            if (FShowing) return;
            repitenota.days[static_cast<std::size_t>(i)] = on;
            Changed();
        });
    }
    // Listens to clicked, which setChecked does not emit. FShowing is clear here, so each box
    // whose state really changes runs its own toggled handler and stores its day; nothing has to
    // be written to repitenota directly.
    connect(alldays, &QCheckBox::clicked, this, [this](bool on) {
        for (QCheckBox* box : days) box->setChecked(on);
    });
    // Switching a pair emits toggled twice, once for the button going off and once for the one
    // going on. Skipping the off signal gives one update per choice; the same holds for the radio
    // handlers below.
    connect(dm, &QRadioButton::toggled, this, [this](bool on) {
        if (FShowing || !on) return;
        repitenota.mesrepiteby = 1;
        Changed();
    });
    connect(dw, &QRadioButton::toggled, this, [this](bool on) {
        if (FShowing || !on) return;
        repitenota.mesrepiteby = 2;
        Changed();
    });
    // The end of the rule is coded in tiporepite: 1 is a number of occurrences, 2 an end date, 3
    // no end. showRepiteNote reads the same codes back.
    connect(foreverBtn, &QRadioButton::toggled, this, [this](bool on) {
        if (FShowing || !on) return;
        repitenota.tiporepite = 3;
        Changed();
    });
    connect(repeticiones, &QRadioButton::toggled, this, [this](bool on) {
        if (FShowing || !on) return;
        repitenota.tiporepite = 1;
        Changed();
    });
    connect(hastar, &QRadioButton::toggled, this, [this](bool on) {
        if (FShowing || !on) return;
        repitenota.tiporepite = 2;
        // Takes the date over together with the choice, as the picker may already show the wanted
        // day and would then emit no dateChanged.
        repitenota.hasta = FromQDate(hasta->date());
        Changed();
    });
    connect(hasta, &QDateEdit::dateChanged, this, [this](const QDate& d) {
        if (FShowing) return;
        repitenota.hasta = FromQDate(d);
        Changed();
    });
}

// Works on a copy so that the defaults never reach the caller's note. The closing Changed is
// needed because the handlers are muted during showRepiteNote, and the caption would otherwise
// keep its old text.
void TRepetitionDialog::init(const TMyNota& nota) {
    TMyNota n = nota;
    RepetitionDefaults(n);
    repitenota = n;
    showRepiteNote();
    Changed();
}

void TRepetitionDialog::Changed() { setWindowTitle(notebook::DescribeRepetition(repitenota)); }

// FShowing must stay set from the first setter to the last. Without it, an early setter such as
// the one for the kind would fire its handler and call this method again while later widgets still
// hold old values.
void TRepetitionDialog::showRepiteNote() {
    FShowing = true;
    // The bound keeps an index outside the list from leaving the box without a selection: 7
    // selects Yearly, -1 selects Daily.
    repite->setCurrentIndex(qBound(0, repitenota.repite, 3));
    lapso->setValue(repitenota.every);
    (repitenota.mesrepiteby == 2 ? dw : dm)->setChecked(true);
    // Runs before the weekday boxes are filled, so they show the days as this call leaves them.
    DefaultWeekday(repitenota);
    for (int i = 0; i < 7; ++i) days[i]->setChecked(repitenota.days[static_cast<std::size_t>(i)]);
    desde->setText(notebook::FormatShortDate(repitenota.Day));
    (repitenota.tiporepite == 1 ? repeticiones : repitenota.tiporepite == 2 ? hastar : foreverBtn)->setChecked(true);
    numero->setValue(repitenota.times);
    hasta->setDate(ToQDate(repitenota.hasta));
    repeatBy->setVisible(repitenota.repite == 2);
    repeatOn->setVisible(repitenota.repite == 1);
    unit->setText(RepetitionUnit(repitenota.repite));
    FShowing = false;
}

// A non-empty text from RepetitionProblem is the reason for refusal; it is shown and the dialog
// stays open with the edits intact.
void TRepetitionDialog::OKBtnClick() {
    const QString problem = RepetitionProblem(repitenota);
    if (!problem.isEmpty()) {
        notebook::Prompter().Warn(problem);
        return;
    }
    accept();
}

void TRepetitionDialog::clearBtnClick() {
    ClearRepetition(repitenota);
    // Ends with a code different from Accepted (1) and Rejected (0), so the caller can tell a
    // cleared rule from an edited or cancelled one.
    done(kAbort);
}

}  // namespace organizer
