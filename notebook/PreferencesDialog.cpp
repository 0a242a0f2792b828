/*
 * Builds a tabbed settings dialog over a settings object and an array of six fonts, both held by
 * reference, and copies the controls into the settings on OK. The constructor runs the Build
 * methods, which create the pages and load most values; the font boxes and sound controls are
 * filled afterwards because they need the finished pages. The last-hour field depends on the
 * 24-hour box, so SetHourClock and use24Click keep its range, labels and value in step. Sound
 * choices pass through SetSource into FSource, which Play hands to a player created on the first
 * press.
 */
#include "notebook/PreferencesDialog.h"

#include <QAudioOutput>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMediaPlayer>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "notebook/logic/Preferences.h"
#include "notebook/logic/SharedRoutines.h"

namespace notebook {

namespace {

// The order is that of the font array: row i of ListBox1 shows and edits FFonts[i], so a name
// moved here would change which style it stands for.
const char* const kStyleNames[6] = {"Default Text", "Heading 1", "Heading 2", "Heading 3", "Heading 4", "Heading 5"};

// The range is set before the value because a new QSpinBox stops at 99 and would cut 250 down to
// that. A value outside low..high is clamped: a stored font size of 30 in a 6 to 24 field shows
// 24, and OK then stores 24.
QSpinBox* Spin(QWidget* parent, int low, int high, int value) {
    auto* s = new QSpinBox(parent);
    s->setRange(low, high);
    s->setValue(value);
    return s;
}

QFont StyleFont(const TFontPref& f) {
    QFont font(f.Name);
    // A size of 0 or less keeps the default point size of the QFont, since Qt does not accept such
    // a size. ChangeStyle can store -1, which QFont reports for a font sized in pixels.
    if (f.size > 0) font.setPointSize(f.size);
    font.setBold(f.bold);
    font.setItalic(f.italic);
    return font;
}

// Each name in bold, in its own font unless it is a symbol font.
void FillFontBox(QComboBox* box, const QStringList& names) {
    box->addItems(names);
    for (int i = 0; i < names.size(); ++i) {
        QFont font = IsSymbolFontName(names[i]) ? box->font() : QFont(names[i]);
        font.setBold(true);
        // Item i is names[i] only while the box was empty before the call. The constructor relies
        // on the same match when it uses an index into fontNames as an index into the box.
        box->setItemData(i, font, Qt::FontRole);
    }
}

}  // namespace

// Both prefs and fonts are kept as references, so they must outlive the dialog. The pages start
// from the values in them at this moment; later changes made elsewhere do not reach the controls.
TPreferencesDialog::TPreferencesDialog(TPreferences& prefs, std::array<TFontPref, 6>& fonts, const QStringList& fontNames,
                             QWidget* owner)
    : QDialog(owner), FPrefs(prefs), FFonts(fonts) {
    setWindowTitle(u"Preferences"_qs);
    // Without a close button hint the title bar asks for no close box; Cancel and Escape end the
    // dialog through reject.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    auto* v = new QVBoxLayout(this);
    pages = new QTabWidget(this);
    // Every page's tab shows: the dialog is as wide as its tabs, no scroll arrows.
    pages->tabBar()->setUsesScrollButtons(false);
    v->addWidget(pages);
    // BuildGeneral has to come before BuildCalendar, which connects to the use24 box made there.
    // The font and sound code further down uses controls of the Calendar and Spreadsheet pages, so
    // it must follow all the Build calls.
    BuildGeneral();
    BuildStyles();
    BuildCalendar();
    BuildPasswords();
    BuildSpreadsheet();
    pages->setCurrentIndex(0);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    OKBtn = new QPushButton(u"&OK"_qs, this);
    OKBtn->setDefault(true);
    CancelBtn = new QPushButton(u"Cancel"_qs, this);
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    v->addLayout(buttons);
    connect(OKBtn, &QPushButton::clicked, this, &TPreferencesDialog::OKBtnClick);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);

    // Fonts: a grid font that is not installed becomes "Tahoma"; a calendar font
    // "Arial", else the first installed font. With neither grid font either,
    // the first installed font is taken too, so OK always has a name to store.
    FillFontBox(CTFontName, fontNames);
    FillFontBox(GridFontName, fontNames);
    // The settings themselves change only on OK.
    GridFontName->setCurrentIndex(FontIndex(fontNames, FPrefs.gridfontname, u"Tahoma"_qs, true));
    CTFontName->setCurrentIndex(FontIndex(fontNames, FPrefs.AgendaFontName, u"Arial"_qs, true));

    // Sound: the default sound goes to a temporary file while the dialog is open.
    if (QFile::exists(u":/WAV/SOUND"_qs)) {
        try {
            sound_file = RandomTempFileName(u".wav"_qs);
            ExtractResourceToFile(u"SOUND"_qs, u"WAV"_qs, sound_file);
        } catch (const std::exception&) {
            // An empty name marks that there is no default sound file: Play then returns at once
            // when the default is selected, and the destructor has nothing to remove.
            sound_file.clear();
        }
    }
    plays->setChecked(FPrefs.Play);
    AutoRepeat->setChecked(FPrefs.PlayRepeat);
    soundfile->setText(FPrefs.PlayFile);
    // The user's own sound counts only if its file still exists. When it is gone, the default
    // button is checked even if PlayDefSound is false, and OK then stores PlayDefSound as true
    // while keeping the path in PlayFile.
    const bool own = !FPrefs.PlayFile.isEmpty() && QFileInfo::exists(FPrefs.PlayFile);
    (own && !FPrefs.PlayDefSound ? nodefsound : defsound)->setChecked(true);
    SetSource(own && !FPrefs.PlayDefSound ? FPrefs.PlayFile : sound_file);
    // The clicked signal comes from the user and not from setChecked, so the initial selection
    // above does not run defsoundClick. For the same reason browseSoundbtnClick has to call it
    // directly.
    connect(defsound, &QRadioButton::clicked, this, &TPreferencesDialog::defsoundClick);
    connect(nodefsound, &QRadioButton::clicked, this, &TPreferencesDialog::defsoundClick);
}

TPreferencesDialog::~TPreferencesDialog() {
    // Playback ends before the temporary file is removed, since the player may still be reading
    // it. The player itself is a child of the dialog and is deleted later, by the QObject
    // destructor.
    if (FPlayer) FPlayer->stop();
    if (!sound_file.isEmpty()) QFile::remove(sound_file);
}

void TPreferencesDialog::BuildGeneral() {
    // The page is made without a parent; addTab at the end gives it to the tab widget, which then
    // owns it. The other Build methods do the same.
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    v->addWidget(new QLabel(u"Default Notebook"_qs, page));
    folderlocation = new QLineEdit(FPrefs.NoteFolder, page);
    folderlocation->setReadOnly(true);
    folderlocation->setToolTip(
        u"The Default Notebook cannot be chantged here; the last Notebook that is used will become the default notebook."_qs);
    v->addWidget(folderlocation);
    showEB = new QCheckBox(u"Show additional Character Format Buttons on the Notes Toolbar"_qs, page);
    showEB->setChecked(FPrefs.showExtraButtons);
    v->addWidget(showEB);
    auto* group = new QGroupBox(u" Date Format "_qs, page);
    auto* g = new QVBoxLayout(group);
    df = new QRadioButton(u"Show Day Before Month (dd/mm/yyyy)"_qs, group);
    mf = new QRadioButton(u"Show Month Before Day (mm/dd/yyyy)"_qs, group);
    (FPrefs.AgendaMontFirst ? mf : df)->setChecked(true);
    g->addWidget(df);
    g->addWidget(mf);
    v->addWidget(group);
    use24 = new QCheckBox(u"Use 24 hours format"_qs, page);
    use24->setChecked(FPrefs.Agenda24h);
    v->addWidget(use24);
    v->addStretch();
    pages->addTab(page, u"General"_qs);
}

void TPreferencesDialog::BuildStyles() {
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    ListBox1 = new QListWidget(page);
    for (const char* name : kStyleNames) ListBox1->addItem(QString::fromLatin1(name));
    // The six items must exist first, because FillStyles sets the font on each item by its row.
    FillStyles();
    ListBox1->setCurrentRow(0);
    v->addWidget(ListBox1);
    Button1 = new QPushButton(u"Change Selected Style"_qs, page);
    Button1->setToolTip(u"The change will affect all new documents being created."_qs);
    connect(Button1, &QPushButton::clicked, this, &TPreferencesDialog::Button1Click);
    v->addWidget(Button1, 0, Qt::AlignLeft);
    pages->addTab(page, u"Text Notes Styles"_qs);
}

void TPreferencesDialog::BuildCalendar() {
    auto* page = new QWidget;
    auto* grid = new QGridLayout(page);
    int row = 0;
    // Adds one row to the grid: the label in column 0, the control in column 1 and an optional
    // unit label in column 2. It advances row by reference, so the full-width widgets placed later
    // continue below the last labelled row.
    auto labelled = [&](const QString& text, QWidget* w, QWidget* unit = nullptr) {
        grid->addWidget(new QLabel(text, page), row, 0);
        grid->addWidget(w, row, 1);
        if (unit) grid->addWidget(unit, row, 2);
        ++row;
    };
    bcolor = new QPushButton(page);
    bcolor->setFixedSize(48, 20);
    // SetColor paints bcolor as well as setting FColor, so the button has to exist before this
    // call.
    SetColor(FPrefs.AgendaDefColor);
    connect(bcolor, &QPushButton::clicked, this, &TPreferencesDialog::bcolorClick);
    labelled(u"Default Event Color"_qs, bcolor);
    fontsize = Spin(page, 6, 24, FPrefs.AgendaFontSize);
    labelled(u"Font Size"_qs, fontsize);
    // The first hour is a morning hour from 1 to 11, which reads the same on both clocks. That is
    // why only the last hour needs its range changed.
    fh = Spin(page, 1, 11, FPrefs.AgendaFirstHour);
    la = new QLabel(page);
    labelled(u"First Hour"_qs, fh, la);
    lh = new QSpinBox(page);
    lp = new QLabel(page);
    labelled(u"Last Hour"_qs, lh, lp);
    // This writes to lh, la and lp, so it comes after all three are made. It also sets the range
    // that the converted last hour on the next line has to fit.
    SetHourClock(FPrefs.Agenda24h);
    lh->setValue(LastHourShown(FPrefs.AgendaLastHour, FPrefs.Agenda24h));
    connect(use24, &QCheckBox::clicked, this, &TPreferencesDialog::use24Click);
    CTFontName = new QComboBox(page);
    CTFontName->setMaxVisibleItems(10);
    labelled(u"Font Name"_qs, CTFontName);
    mel = Spin(page, 20, 255, FPrefs.MiniEventLimit);
    labelled(u"Max. Line length in Month View"_qs, mel);

    auto* group = new QGroupBox(u" Notification Sound "_qs, page);
    auto* g = new QGridLayout(group);
    defsound = new QRadioButton(u"Use Default Notification Sound"_qs, group);
    nodefsound = new QRadioButton(u"Use this Sound"_qs, group);
    plays = new QCheckBox(u"Play"_qs, group);
    soundfile = new QLineEdit(group);
    soundfile->setReadOnly(true);
    browseSoundbtn = new QPushButton(u"Browse"_qs, group);
    AutoRepeat = new QCheckBox(u"Auto Repeat"_qs, group);
    playBtn = new QPushButton(u"Play"_qs, group);
    stopBtn = new QPushButton(u"Stop"_qs, group);
    g->addWidget(plays, 0, 0);
    g->addWidget(AutoRepeat, 0, 1);
    g->addWidget(defsound, 1, 0, 1, 2);
    g->addWidget(nodefsound, 2, 0);
    g->addWidget(soundfile, 3, 0, 1, 2);
    g->addWidget(browseSoundbtn, 3, 2);
    g->addWidget(playBtn, 4, 0);
    g->addWidget(stopBtn, 4, 1);
    connect(browseSoundbtn, &QPushButton::clicked, this, &TPreferencesDialog::browseSoundbtnClick);
    connect(playBtn, &QPushButton::clicked, this, &TPreferencesDialog::Play);
    connect(stopBtn, &QPushButton::clicked, this, &TPreferencesDialog::Stop);
    grid->addWidget(group, row++, 0, 1, 3);
    autotasks = new QCheckBox(u"Load Tasks Automatically at StartUp"_qs, page);
    autotasks->setToolTip(u"Tasks will not be shown but"_qs);
    autotasks->setChecked(FPrefs.autotasks);
    grid->addWidget(autotasks, row++, 0, 1, 3);
    grid->setRowStretch(row, 1);
    // A single & in a tab title would mark a shortcut key; the doubled one shows as a plain &.
    pages->addTab(page, u"Calendar && Tasks"_qs);
}

void TPreferencesDialog::BuildPasswords() {
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    dcv = new QCheckBox(u"Double Click opens Read Only Entry"_qs, page);
    dcv->setToolTip(
        u"If this option is unchecked, Double Click will open Password Manager Entries in Edit Mode"_qs);
    dcv->setChecked(FPrefs.DoubleClickView);
    v->addWidget(dcv);
    auto* row = new QHBoxLayout;
    cc = Spin(page, 0, 360, FPrefs.ClearClip);
    cc->setToolTip(u"The clipboard will be cleared automatically after an User Name, Email or Password are copied. "
                   "To avoid clearing the Clipboard, write 0"_qs);
    row->addWidget(new QLabel(u"Clear Clipboard after"_qs, page));
    row->addWidget(cc);
    row->addWidget(new QLabel(u"seconds"_qs, page));
    row->addStretch();
    v->addLayout(row);
    v->addStretch();
    pages->addTab(page, u"Password Manager"_qs);
}

void TPreferencesDialog::BuildSpreadsheet() {
    auto* page = new QWidget;
    auto* form = new QFormLayout(page);
    colc = Spin(page, 10, 1000, FPrefs.gridc);
    rowc = Spin(page, 10, 1000, FPrefs.gridr);
    gprec = Spin(page, 0, 10, FPrefs.gridDec);
    gridfontsize = Spin(page, 6, 12, FPrefs.gridfontsize);
    GridFontName = new QComboBox(page);
    form->addRow(u"Column Count"_qs, colc);
    form->addRow(u"Row Count"_qs, rowc);
    form->addRow(u"Precision: "_qs, gprec);
    form->addRow(u"Font Size"_qs, gridfontsize);
    form->addRow(u"Font Name"_qs, GridFontName);
    pages->addTab(page, u"Spreadsheet"_qs);
}

void TPreferencesDialog::FillStyles() {
    for (int i = 0; i < 6; ++i) ListBox1->item(i)->setFont(StyleFont(FFonts[static_cast<std::size_t>(i)]));
}

void TPreferencesDialog::use24Click() {
    // The new value is worked out before SetHourClock runs, because setRange clamps the old one.
    // With 17 in the field, switching to the 12-hour clock would first turn it into 11 and the
    // real hour would be lost.
    const int shown = LastHourSwitched(lh->value(), use24->isChecked());
    SetHourClock(use24->isChecked());
    lh->setValue(shown);
}

void TPreferencesDialog::SetHourClock(bool on24) {
    // The last hour is always in the afternoon: 13 to 23 on the 24-hour clock, 1 to 11 with "pm"
    // beside it on the other. So 5 pm and 17 hs mean the same hour.
    lh->setRange(on24 ? 13 : 1, on24 ? 23 : 11);
    la->setText(on24 ? u"hs"_qs : u"am"_qs);
    lp->setText(on24 ? u"hs"_qs : u"pm"_qs);
}

void TPreferencesDialog::ChangeStyle(int i, const QFont& font) {
    if (i < 0 || i >= 6) return;
    TFontPref& f = FFonts[static_cast<std::size_t>(i)];
    // Writes straight into the caller's array, without waiting for OK, and then redraws the list
    // so that the row shows its new font.
    f.Name = font.family();
    f.size = font.pointSize();
    f.italic = font.italic();
    f.bold = font.bold();
    FillStyles();
}

void TPreferencesDialog::Button1Click() {
    const int i = ListBox1->currentRow();
    // No row is selected when currentRow is -1, and that must not be used as an index into FFonts.
    if (i < 0) return;
    bool ok = false;
    const QFont font = QFontDialog::getFont(&ok, StyleFont(FFonts[static_cast<std::size_t>(i)]), this);
    if (ok) ChangeStyle(i, font);
}

void TPreferencesDialog::SetColor(int c) {
    FColor = c;
    // The color is an integer with red in the lowest byte, then green, then blue. So 255 is pure
    // red, and 33023 (255 + 128 * 256) is red 255, green 128, blue 0, shown as #ff8000.
    const QColor color(c & 0xff, (c >> 8) & 0xff, (c >> 16) & 0xff);
    bcolor->setStyleSheet(u"background-color: %1; border: 1px solid black;"_qs.arg(color.name()));
}

void TPreferencesDialog::bcolorClick() {
    const QColor start(FColor & 0xff, (FColor >> 8) & 0xff, (FColor >> 16) & 0xff);
    const QColor chosen = QColorDialog::getColor(start, this);
    // A cancelled color dialog returns an invalid color, which leaves FColor and the button
    // unchanged. Otherwise the parts are packed in the same byte order that SetColor unpacks.
    if (chosen.isValid()) SetColor(chosen.red() | (chosen.green() << 8) | (chosen.blue() << 16));
}

void TPreferencesDialog::browseSoundbtnClick() {
    const QString file = QFileDialog::getOpenFileName(this, u"Select a Sound File"_qs, soundfile->text(),
                                                      u"Sound Files (*.mp3 *.wav)"_qs);
    if (file.isEmpty()) return;
    soundfile->setText(file);
    // Picking a file also selects it as the sound to use. The change made in code sends no clicked
    // signal, so the source is updated by the call below.
    nodefsound->setChecked(true);
    defsoundClick();
}

void TPreferencesDialog::defsoundClick() {
    Stop();
    const QString own = soundfile->text().trimmed();
    // An own sound whose file is missing falls back to the default file, so the player may be
    // given sound_file although nodefsound is checked.
    SetSource(nodefsound->isChecked() && QFileInfo::exists(own) ? own : sound_file);
}

void TPreferencesDialog::SetSource(const QString& file) {
    FSource = file;
    // Before the first Play there is no player, and only FSource is kept. An empty name becomes an
    // empty QUrl, which clears the media of an existing player.
    if (FPlayer) FPlayer->setSource(file.isEmpty() ? QUrl() : QUrl::fromLocalFile(file));
}

void TPreferencesDialog::Play() {
    if (FSource.isEmpty()) return;
    if (!FPlayer) {
        // Made only when wanted: a machine without sound just stays silent.
        FPlayer = new QMediaPlayer(this);
        FAudio = new QAudioOutput(this);
        FPlayer->setAudioOutput(FAudio);
        // SetSource could not pass on the file while there was no player, so the remembered one is
        // set here. Later changes reach the player through SetSource.
        FPlayer->setSource(QUrl::fromLocalFile(FSource));
    }
    FPlayer->play();
}

void TPreferencesDialog::Stop() {
    if (FPlayer) FPlayer->stop();
}

void TPreferencesDialog::OKBtnClick() {
    // FPrefs is the caller's own object, so each assignment takes effect there at once. The spin
    // boxes have already kept their numbers within range, so nothing is checked again here.
    TPreferences& p = FPrefs;
    p.showExtraButtons = showEB->isChecked();
    p.AgendaMontFirst = mf->isChecked();
    p.Agenda24h = use24->isChecked();
    p.AgendaDefColor = FColor;
    p.AgendaFontSize = fontsize->value();
    p.AgendaFirstHour = fh->value();
    // The field holds an hour of the clock now chosen, so the state of use24 is passed along to
    // tell 5 pm from a 24-hour value.
    p.AgendaLastHour = LastHourStored(lh->value(), use24->isChecked());
    // With nothing selected, currentText would be empty and would overwrite the stored font name.
    if (CTFontName->currentIndex() >= 0) p.AgendaFontName = CTFontName->currentText();
    p.MiniEventLimit = mel->value();
    p.PlayDefSound = defsound->isChecked();
    p.Play = plays->isChecked();
    p.PlayFile = soundfile->text().trimmed();
    p.PlayRepeat = AutoRepeat->isChecked();
    p.autotasks = autotasks->isChecked();
    p.DoubleClickView = dcv->isChecked();
    p.ClearClip = cc->value();
    p.gridc = colc->value();
    p.gridr = rowc->value();
    p.gridDec = gprec->value();
    p.gridfontsize = gridfontsize->value();
    if (GridFontName->currentIndex() >= 0) p.gridfontname = GridFontName->currentText();
    accept();
}

}  // namespace notebook
