/*
 * Builds the editor for one calendar event and moves the event in and out of its widgets. init
 * keeps a copy in notab and spreads its values over the controls; ReadNote gathers the controls
 * again and passes notab along for what they do not hold, such as the repetition rule. Call init
 * without pasting first, because Day, h, m and the list of end times are set there. Copy, Cut and
 * Paste go through EventClipboard, which lives outside the dialog and outlasts it.
 */
#include "organizer/EventDialog.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

#include "notebook/logic/ProgramState.h"
#include "notebook/logic/Prompter.h"
#include "notebook/logic/SharedRoutines.h"
#include "notebook/logic/ProgramState.h"
#include "organizer/RepetitionDialog.h"

namespace organizer {

namespace {

// Event colours are integers with red in the lowest byte: 0x4080FF gives red 255, green 128, blue
// 64. FromQColor packs them the same way and drops alpha, so both must change together.
QColor ToQColor(int c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }
int FromQColor(const QColor& c) { return c.red() | (c.green() << 8) | (c.blue() << 16); }

}  // namespace

// CustomizeWindowHint switches off the default title bar buttons, leaving just the title. The
// controls are created before the connections, and ApplyStyle runs last because it reads both
// style boxes and mnote.
TEventDialog::TEventDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint) {
    setWindowTitle(QStringLiteral("Edit Event"));
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    LFrom = new QLabel(this);
    horas = new QComboBox(this);
    horas->setFont(QFont(QStringLiteral("Courier New")));
    top->addWidget(LFrom);
    top->addWidget(horas, 1);
    layout->addLayout(top);

    auto* tools = new QHBoxLayout;
    bcolor = new QPushButton(this);
    bcolor->setFixedSize(28, 22);
    cbold = new QCheckBox(QStringLiteral("Bold"), this);
    citalic = new QCheckBox(QStringLiteral("Italic"), this);
    cutEventBtn = new QToolButton(this);
    cutEventBtn->setText(QStringLiteral("Cut"));
    cutEventBtn->setToolTip(QStringLiteral("Cut Event"));
    copyEventBtn = new QToolButton(this);
    copyEventBtn->setText(QStringLiteral("Copy"));
    copyEventBtn->setToolTip(QStringLiteral("Copy Event"));
    pasteEventBtn = new QToolButton(this);
    pasteEventBtn->setText(QStringLiteral("Paste"));
    pasteEventBtn->setToolTip(QStringLiteral("Paste Event"));
    // Evaluated once, at construction: Paste is enabled if the clipboard held an event with text
    // at that moment.
    pasteEventBtn->setEnabled(!EventClipboard.Note.isEmpty());
    // The list type is spelled out because the pointers have different classes and no common type
    // would be deduced.
    for (QWidget* w : std::initializer_list<QWidget*>{bcolor, cbold, citalic, cutEventBtn, copyEventBtn, pasteEventBtn})
        tools->addWidget(w);
    tools->addStretch();
    layout->addLayout(tools);

    mnote = new QPlainTextEdit(this);
    layout->addWidget(mnote, 1);

    auto* alarm = new QHBoxLayout;
    calarm = new QCheckBox(QStringLiteral("Show Notification"), this);
    alarmtime = new QSpinBox(this);
    alarmtime->setRange(2, 600);
    alarmtime->setValue(30);
    alarm->addWidget(calarm);
    alarm->addWidget(alarmtime);
    alarm->addWidget(new QLabel(QStringLiteral("minutes before"), this));
    alarm->addStretch();
    layout->addLayout(alarm);
    repite = new QCheckBox(QStringLiteral("Repeat"), this);
    layout->addWidget(repite);

    auto* buttons = new QHBoxLayout;
    deletebtn = new QPushButton(QStringLiteral("Delete"), this);
    deletebtn->hide();
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->addWidget(deletebtn);
    buttons->addStretch();
    buttons->addWidget(box);
    layout->addLayout(buttons);

    connect(box, &QDialogButtonBox::accepted, this, &TEventDialog::OKBtnClick);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(deletebtn, &QPushButton::clicked, this, &TEventDialog::deletebtnClick);
    connect(cutEventBtn, &QToolButton::clicked, this, &TEventDialog::cutEventBtnClick);
    connect(copyEventBtn, &QToolButton::clicked, this, &TEventDialog::copyEventBtnClick);
    connect(pasteEventBtn, &QToolButton::clicked, this, &TEventDialog::pasteEventBtnClick);
    connect(bcolor, &QPushButton::clicked, this, &TEventDialog::ChooseColor);
    connect(cbold, &QCheckBox::toggled, this, &TEventDialog::ApplyStyle);
    connect(citalic, &QCheckBox::toggled, this, &TEventDialog::ApplyStyle);
    // clicked rather than toggled: it answers the user alone, so a setChecked from code does not
    // open the repetition dialog.
    connect(repite, &QCheckBox::clicked, this, &TEventDialog::repiteClick);
    connect(mnote, &QPlainTextEdit::textChanged, this, &TEventDialog::LimitText);
    // The style boxes start unticked and emit toggled on a change alone, so a plain event would
    // otherwise keep the default font.
    ApplyStyle();
    resize(460, 300);
}

void TEventDialog::ApplyStyle() {
    QFont font(notebook::AppPrefs.AgendaFontName);
    // The note is shown two points larger than the agenda font, 10 becoming 12. Qt requires a
    // point size above zero, so a sum of 0 or less leaves the default size.
    if (notebook::AppPrefs.AgendaFontSize + 2 > 0) font.setPointSize(notebook::AppPrefs.AgendaFontSize + 2);
    font.setBold(cbold->isChecked());
    font.setItalic(citalic->isChecked());
    mnote->setFont(font);
}

// Cuts typed or pasted text back to kCalendarNoteLength after each change. The blocker keeps
// setPlainText from entering this slot again, and the cursor is moved because setPlainText puts it
// at the start.
void TEventDialog::LimitText() {
    const QString text = mnote->toPlainText();
    if (text.size() <= kCalendarNoteLength) return;
    const QSignalBlocker block(mnote);
    mnote->setPlainText(text.left(kCalendarNoteLength));
    mnote->moveCursor(QTextCursor::End);
}

// FColor is the value ReadNote returns; the button and the note background merely show it, so
// colour changes must come through here.
void TEventDialog::SetColor(int color) {
    FColor = color;
    const QColor c = ToQColor(color);
    bcolor->setStyleSheet(QStringLiteral("background-color: %1;").arg(c.name()));
    QPalette p = mnote->palette();
    p.setColor(QPalette::Base, c);
    mnote->setPalette(p);
}

void TEventDialog::ChooseColor() {
    QStringList custom;
    notebook::SetCustomColors(custom);
    for (int i = 0; i < custom.size() && i < QColorDialog::customCount(); ++i) {
        bool ok = false;
        // The part after the first "=" is read as hexadecimal in the event colour layout:
        // "X=FF0000" becomes pure blue. An entry that does not parse leaves its custom slot as it
        // was.
        const int value = custom[i].section(QLatin1Char('='), 1).toInt(&ok, 16);
        if (ok) QColorDialog::setCustomColor(i, ToQColor(value));
    }
    // Cancelling yields an invalid colour, and the event then keeps the one it has.
    const QColor chosen = QColorDialog::getColor(ToQColor(FColor), this);
    if (chosen.isValid()) SetColor(FromQColor(chosen));
}

// Loads an event. With pasting set, only the content is replaced: the slot, the end-time choice
// and the Delete button stay those of the event being edited.
void TEventDialog::init(const TMyNota& nota, const QStringList& dayTimes, bool pasting) {
    notab = nota;
    // Reads notab, so it has to follow the assignment above.
    displayRepiteOptions();
    SetColor(nota.Color);
    cbold->setChecked(nota.Bold);
    citalic->setChecked(nota.Italic);
    calarm->setChecked(nota.Alarm >= 0);
    // A negative Alarm means no notification and leaves the minutes as they were, 30 in a new
    // dialog. The spin box clamps to 2..600.
    if (nota.Alarm >= 0) alarmtime->setValue(nota.Alarm);
    mnote->setPlainText(nota.Note);
    if (pasting) return;
    Day = nota.Day;
    h = nota.Hour;
    m = nota.Min;
    FDayTimes = dayTimes;
    LFrom->setText(QStringLiteral("From ") + notebook::FormatShortDate(Day) + QLatin1Char(' ') + FormatEventTime(h, m) +
                   QStringLiteral(" to:"));
    horas->clear();
    const QStringList items = EndTimeItems(h, m, dayTimes);
    horas->addItems(items);
    horas->setCurrentIndex(EndTimeIndex(items, nota));
    // An event without text counts as new, so there is nothing to delete.
    deletebtn->setVisible(!nota.Note.isEmpty());
}

TMyNota TEventDialog::ReadNote() const {
    TEventEditorFields f;
    f.Memo = mnote->toPlainText();
    f.Color = FColor;
    f.ShowNotification = calarm->isChecked();
    f.AlarmMinutes = alarmtime->value();
    f.Bold = cbold->isChecked();
    f.Italic = citalic->isChecked();
    f.EndItem = horas->currentText();
    // The qualification is needed: inside the class the plain name would find this method, not the
    // free function that combines the fields with notab.
    return organizer::ReadNote(notab, f, Day, h, m);
}

void TEventDialog::OKBtnClick() {
    const QString problem = EventProblem(mnote->toPlainText());
    if (!problem.isEmpty()) {
        notebook::Prompter().Warn(problem);
        return;
    }
    accept();
}

void TEventDialog::deletebtnClick() {
    // kAbort is 3, distinct from Rejected (0) and Accepted (1), so the caller can tell deletion
    // from cancelling.
    if (notebook::Prompter().Confirm(QStringLiteral("Are you sure you want to delete this Event?"))) done(kAbort);
}

// Takes the event as it stands in the controls, edits not yet confirmed included. Resetting indice
// keeps the source event's index out of the clipboard.
void TEventDialog::copyEventBtnClick() {
    EventClipboard = ReadNote();
    EventClipboard.indice = -1;
}

// Copies first, then closes with the same result as Delete, but without asking.
void TEventDialog::cutEventBtnClick() {
    copyEventBtnClick();
    done(kAbort);
}

void TEventDialog::pasteEventBtnClick() {
    // Runs before init, with the day of the slot being edited, so the user learns about an expired
    // rule before the event is loaded.
    if (ExpirePastedRule(EventClipboard, Day)) notebook::Prompter().Inform(kPastedRuleExpired);
    init(EventClipboard, FDayTimes, true);
}

// The click has already flipped the box, so displayRepiteOptions runs even after a cancel to set
// it back from notab. The repetition dialog starts from ReadNote, so it sees current edits; its
// abort result is taken over just like OK.
void TEventDialog::repiteClick() {
    TRepetitionDialog dialog(this);
    dialog.init(ReadNote());
    const int r = dialog.exec();
    if (r == QDialog::Accepted || r == TRepetitionDialog::kAbort) notab = dialog.repitenota;
    displayRepiteOptions();
}

void TEventDialog::displayRepiteOptions() {
    const QSignalBlocker block(repite);
    // Zero and above is a repetition; a negative value means the event happens once.
    const bool repeats = notab.repite >= 0;
    repite->setChecked(repeats);
    repite->setText(repeats ? notebook::DescribeRepetition(notab) : QStringLiteral("Repeat"));
}

void TEventDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    mnote->setFocus();
}

}  // namespace organizer
