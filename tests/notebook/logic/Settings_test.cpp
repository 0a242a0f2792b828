/*
 * Checks how the settings INI file is read and written, from the defaults used when no file exists
 * to the geometry of the main and module windows. Most tests write a small INI text, read it
 * through TSettingsFile into four caller-owned values (preferences, six fonts, window layout,
 * program entries), write those back and reopen the file with TMemIniFile to see what was stored.
 * The fixture owns a temporary folder and resets the shared globals before and after a test.
 * Screen size, date order and clock format are passed in through TSettingsEnvironment, so the
 * expected numbers do not depend on the machine.
 */
#include "notebook/logic/Settings.h"

#include <gtest/gtest.h>

#include <QStandardPaths>

#include <cstdlib>

#include "TestSupport.h"
#include "notebook/logic/MainLogic.h"
#include "platform/rtl/IniFiles.h"

using namespace notebook;
using namespace testsupport;

namespace {

// The expected numbers below are worked out from this screen: P4H is 1080 / 2 = 540 and the normal
// window width is 1920 div 5 * 4 = 1536. Day-first dates and the 24-hour clock give the defaults
// AMF=0 and AG24=1.
TSettingsEnvironment Screen1920() {
    TSettingsEnvironment env;
    env.ScreenWidth = 1920;
    env.ScreenHeight = 1080;
    env.MonthFirst = false;
    env.Clock24 = true;
    return env;
}

// Reopens the file without going through TSettingsFile, so a check sees the stored text and not
// values corrected while reading.
rtl::TMemIniFile Load(const QString& file) { return rtl::TMemIniFile(file.toStdString()); }
// The marker default tells a missing key from one stored empty: PlayFile must be present with no
// text, while M3 must not be there at all.
QString Value(const rtl::TMemIniFile& ini, const char16_t* section, const std::u16string& key) {
    return QString::fromStdU16String(ini.ReadString(section, key, u"<absent>"));
}

struct SettingsFixture : ::testing::Test {
    TempDir dir;
    // The globals outlive a single test, so they are reset on both sides: before, against
    // leftovers from other tests, and after, so that this one leaves none.
    void SetUp() override { ResetGlobals(); }
    void TearDown() override { ResetGlobals(); }
    // Must match the path MainSettingsFileName builds below the data folder; the first test
    // asserts that the two agree.
    QString File() const { return dir / u"Quorvan/Vellumkeep/settings.ini"_qs; }
    // A failed read is recorded but does not stop the test, since EXPECT does not return. Tests
    // that need another environment, or that expect the read to fail, build TSettingsFile
    // themselves.
    void Read(TPreferences& p, std::array<TFontPref, 6>& f, TMainWindowLayout& l,
              std::vector<TProgramEntry>& progs) {
        EXPECT_TRUE(TSettingsFile(File(), Screen1920()).Read(p, f, l, progs));
    }
};

}  // namespace

// First start with no settings file: choose a notebook folder, exit. The file then
// holds every option with its default, the three Programs entries and six styles.
TEST_F(SettingsFixture, FirstStartThenExitWritesEveryKeyWithItsDefault) {
    // qgetenv returns a null array for an unset variable and a non-null one for a variable set to
    // nothing. The restore below depends on that difference to unset the variable instead of
    // leaving it empty.
    const QByteArray oldXdg = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", dir.path.toUtf8());
    const QString settings = MainSettingsFileName();
    // Restored before the first ASSERT, because a failing ASSERT returns from the test at once and
    // would leave the changed variable to later tests.
    if (oldXdg.isNull()) qunsetenv("XDG_DATA_HOME"); else qputenv("XDG_DATA_HOME", oldXdg);
    ASSERT_EQ(settings, File());
    ASSERT_FALSE(QFile::exists(settings));

    Log log;
    TFakeView view(log);
    TRecordingOrganizer organizer(log);
    TScriptedPrompter prompter;
    // The scripted folder choice; it has to come back unchanged, with its final slash, as
    // NoteFolder in the file.
    view.FolderAnswer = dir / u"Documents/MyVellumkeeps/"_qs;
    TMainFormLogic logic(view, organizer, prompter, settings, dir / u"Documents"_qs, Screen1920());
    logic.FormCreate();
    logic.FormShow();
    // The file is examined only after the form has closed, and a refused close ends the test
    // because there would be nothing to check.
    ASSERT_TRUE(logic.FormClose());

    const rtl::TMemIniFile ini = Load(settings);
    struct Expect { const char16_t* key; const char* value; };
    // Values are compared as stored text, so booleans appear as 1 and 0 and the colour as a
    // decimal number: 15915460 is 0xF2D9C4. The position and size are 0 because a maximised start
    // never gives the layout a normal window size.
    const Expect options[] = {
        {u"Zoom", "100"}, {u"MainMax", "1"}, {u"P4H", "540"}, {u"MainLeft", "0"}, {u"MainTop", "0"},
        {u"MainWidth", "0"}, {u"MainHeight", "0"}, {u"DocuHeight", "360"}, {u"GridDec", "2"},
        {u"GridR", "246"}, {u"GridC", "80"}, {u"ContacColu", "111101000000000000"}, {u"Play", "1"},
        {u"AutoTasks", "1"}, {u"PlayRepeat", "0"}, {u"PlayDefSound", "1"}, {u"PlayFile", ""},
        {u"ACOUNT", "30"}, {u"AMF", "0"}, {u"DoubleClickView", "1"}, {u"CClipDelay", "30"}, {u"ALH", "20"},
        {u"AFH", "7"}, {u"FONTNAME", "Times New Roman"}, {u"FONTSIZE", "10"}, {u"DEFC", "15915460"},
        {u"AG24", "1"}, {u"MEL", "58"}, {u"GRIDFONTNAME", "Tahoma"}, {u"GRIDFONTSIZE", "9"},
        {u"ViewerHeight", "93"}, {u"ExtraButton", "0"},
    };
    for (const Expect& e : options)
        EXPECT_EQ(Value(ini, u"Options", e.key), QString::fromLatin1(e.value)) << QString::fromStdU16String(e.key).toStdString();
    EXPECT_EQ(Value(ini, u"Options", u"NoteFolder"), dir / u"Documents/MyVellumkeeps/"_qs);

    // Entry n of these arrays belongs to the keys FNn, FSn, FIn and FBn. Style 0 is plain, style 1
    // is bold and upright, and styles 2 to 5 are bold italic with falling sizes.
    const char* names[6] = {"Arial", "Arial", "Arial", "Arial", "Arial", "Arial"};
    const char* sizes[6] = {"10", "24", "20", "16", "14", "12"};
    const char* italic[6] = {"0", "0", "1", "1", "1", "1"};
    const char* bold[6] = {"0", "1", "1", "1", "1", "1"};
    for (int n = 0; n < 6; ++n) {
        // Builds a one-digit key suffix, so n = 3 gives FN3; this form works only for indexes
        // below 10.
        const std::u16string d(1, char16_t(u'0' + n));
        EXPECT_EQ(Value(ini, u"FontsP", u"FN" + d), QLatin1String(names[n]));
        EXPECT_EQ(Value(ini, u"FontsP", u"FS" + d), QLatin1String(sizes[n]));
        EXPECT_EQ(Value(ini, u"FontsP", u"FI" + d), QLatin1String(italic[n]));
        EXPECT_EQ(Value(ini, u"FontsP", u"FB" + d), QLatin1String(bold[n]));
    }
    EXPECT_EQ(Value(ini, u"TMenus", u"M0"), u"Calculator"_qs);
    EXPECT_EQ(Value(ini, u"TMenus", u"M2"), u"Character Map"_qs);
    // The default menu ends after M0 to M2, with no empty closing entry written.
    EXPECT_EQ(Value(ini, u"TMenus", u"M3"), u"<absent>"_qs);

    // Keys of a fresh file appear in the order they are written.
    rtl::TStringList keys;
    ini.ReadSection(u"Options", keys);
    // The table above has 32 keys and NoteFolder makes 33, so an option that is written but not
    // listed here fails the test. The count is asserted because the index 32 below needs it.
    ASSERT_EQ(keys.Count(), 33);
    const char16_t* firstKeys[] = {u"P4H", u"MainMax", u"MainLeft", u"MainTop", u"MainWidth",
                                   u"MainHeight", u"DocuHeight", u"ACOUNT", u"DoubleClickView"};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(keys[i], firstKeys[i]);
    EXPECT_EQ(keys[32], u"GRIDFONTSIZE");
}

// The correction is made in memory by Read; the file itself gets it only when Write stores the
// preferences. Zoom 24 becomes 100 while 25 is the lowest value kept. A column string shorter than
// 18 characters is replaced whole, not padded: "1111" turns into the default with its sixth column
// on, where padding with zeros would have left that column off.
TEST_F(SettingsFixture, ZoomBelow25AndShortContactColumnsAreCorrectedOnTheNextWrite) {
    struct Case { const char* zoom; int readZoom; const char* columns; const char* readColumns; };
    const Case cases[] = {
        {"10", 100, "1111", "111101000000000000"},
        {"24", 100, "11110100000000000", "111101000000000000"},  // 17 characters
        {"25", 25, "000000000000000001", "000000000000000001"},
        {"-5", 100, "", "111101000000000000"},
        {"x", 100, "11111111111111111111", "11111111111111111111"},  // longer is kept
    };
    for (const Case& c : cases) {
        WriteText(File(), u"[Options]\r\nZoom=%1\r\nContacColu=%2\r\n"_qs.arg(QLatin1String(c.zoom), QLatin1String(c.columns)));
        // Fresh values for every case, so that a result left from the case before cannot pass for
        // a new one.
        TPreferences p;
        std::array<TFontPref, 6> fonts;
        TMainWindowLayout layout;
        std::vector<TProgramEntry> programs;
        Read(p, fonts, layout, programs);
        EXPECT_EQ(p.zooming, c.readZoom) << c.zoom;
        EXPECT_EQ(p.ContactColu, QLatin1String(c.readColumns)) << c.columns;
        ASSERT_TRUE(TSettingsFile(File(), Screen1920()).Write(p, fonts, layout, programs));
        const rtl::TMemIniFile ini = Load(File());
        EXPECT_EQ(Value(ini, u"Options", u"Zoom"), QString::number(c.readZoom));
        EXPECT_EQ(Value(ini, u"Options", u"ContacColu"), QLatin1String(c.readColumns));
    }
}

// With MainMax=1 the stored position and size are skipped on reading, so Width is 0 and not 800.
// With MainMax=0 they are used, and a missing one gets its default.
TEST_F(SettingsFixture, GeometryIsReadOnlyForANormalWindowButAlwaysWritten) {
    WriteText(File(), u"[Options]\r\nMainMax=1\r\nMainLeft=10\r\nMainTop=20\r\nMainWidth=800\r\nMainHeight=600\r\n"_qs);
    TPreferences p;
    std::array<TFontPref, 6> fonts;
    TMainWindowLayout layout;
    std::vector<TProgramEntry> programs;
    Read(p, fonts, layout, programs);
    EXPECT_TRUE(layout.MainMax);
    EXPECT_EQ(layout.Width, 0);
    EXPECT_EQ(layout.P4H, 540);  // half the screen

    // MainWidth is left out on purpose: 1920 div 5 is 384, times 4 is 1536. P4H is missing too and
    // now follows the window height, 600 / 2 = 300, whereas DocuHeight keeps the 360 it also has
    // for a maximised window.
    WriteText(File(), u"[Options]\r\nMainMax=0\r\nMainLeft=10\r\nMainTop=20\r\nMainHeight=600\r\n"_qs);
    Read(p, fonts, layout, programs);
    EXPECT_FALSE(layout.MainMax);
    EXPECT_EQ(layout.Left, 10);
    EXPECT_EQ(layout.Top, 20);
    EXPECT_EQ(layout.Width, 1536);  // screen width div 5 * 4
    EXPECT_EQ(layout.Height, 600);
    EXPECT_EQ(layout.P4H, 300);     // half the window just sized
    EXPECT_EQ(layout.DocuHeight, 360);

    // Six different numbers after the maximised flag, so a swapped field would show: 1 must land
    // in MainLeft and 4 in MainHeight. The flag is true to show that Write stores the geometry
    // even when Read would skip it.
    layout = TMainWindowLayout{true, 1, 2, 3, 4, 5, 6};
    ASSERT_TRUE(TSettingsFile(File(), Screen1920()).Write(p, fonts, layout, programs));
    const rtl::TMemIniFile ini = Load(File());
    EXPECT_EQ(Value(ini, u"Options", u"MainMax"), u"1"_qs);
    EXPECT_EQ(Value(ini, u"Options", u"MainLeft"), u"1"_qs);
    EXPECT_EQ(Value(ini, u"Options", u"MainHeight"), u"4"_qs);
}

TEST_F(SettingsFixture, BooleansAndIntegersFollowTheReadRules) {
    // AMF and AG24 are stored with the opposite of what Screen1920 supplies, so the checks show
    // that a stored value wins over the environment. GridR starts with digits but must fall back
    // whole to 246, not be read as 12.
    WriteText(File(), u"[Options]\r\nPlay=0\r\nAutoTasks=7\r\nPlayRepeat=yes\r\nGridR=12abc\r\nACOUNT= 45 \r\n"
                      u"AMF=1\r\nAG24=0\r\nExtraButton=1\r\n"_qs);
    TPreferences p;
    std::array<TFontPref, 6> fonts;
    TMainWindowLayout layout;
    std::vector<TProgramEntry> programs;
    Read(p, fonts, layout, programs);
    EXPECT_FALSE(p.Play);
    EXPECT_TRUE(p.autotasks);       // any value but 0
    EXPECT_FALSE(p.PlayRepeat);     // unreadable: default
    EXPECT_EQ(p.gridr, 246);        // unreadable: default
    EXPECT_EQ(p.AgendaCount, 45);   // blanks around values do not count
    EXPECT_TRUE(p.AgendaMontFirst);
    EXPECT_FALSE(p.Agenda24h);
    EXPECT_TRUE(p.showExtraButtons);
    EXPECT_TRUE(p.minclose);        // never stored, always on

    // Locale-dependent defaults follow the environment.
    WriteText(File(), QString());
    TSettingsEnvironment env = Screen1920();
    env.MonthFirst = true;
    env.Clock24 = false;
    ASSERT_TRUE(TSettingsFile(File(), env).Read(p, fonts, layout, programs));
    EXPECT_TRUE(p.AgendaMontFirst);
    EXPECT_FALSE(p.Agenda24h);
}

TEST_F(SettingsFixture, ProgramsMenuStopsAtTheFirstEmptyCaptionAndIsRewrittenWhole) {
    TPreferences p;
    std::array<TFontPref, 6> fonts;
    TMainWindowLayout layout;
    std::vector<TProgramEntry> programs;

    // An empty M0 is neither replaced by the default caption nor skipped; it ends the menu, so the
    // valid M1 after it is not reached.
    WriteText(File(), u"[TMenus]\r\nM0=\r\nM1=Editor\r\nP1=/usr/bin/vi\r\n"_qs);
    Read(p, fonts, layout, programs);
    EXPECT_TRUE(programs.empty());

    // Absent captions take their defaults (M2 "Character Map"), so reading goes on to M3.
    WriteText(File(), u"[TMenus]\r\nM0=Editor\r\nP0=/usr/bin/vi\r\nM1=Shell\r\nM3=Fourth\r\nP3=/bin/four\r\n"_qs);
    Read(p, fonts, layout, programs);
    // Four entries: M0 as stored, M1 with the default path of the same index because P1 is
    // missing, M2 entirely from the defaults, and M3 as stored. M4 has no default, so the list
    // ends there.
    ASSERT_EQ(programs.size(), 4u);
    EXPECT_EQ(programs[0], (TProgramEntry{u"Editor"_qs, u"/usr/bin/vi"_qs}));
    EXPECT_EQ(programs[1].Caption, u"Shell"_qs);
    EXPECT_EQ(programs[1].Path, TSettingsFile::DefaultPrograms()[1].Path);
    EXPECT_EQ(programs[2], TSettingsFile::DefaultPrograms()[2]);
    EXPECT_EQ(programs[3], (TProgramEntry{u"Fourth"_qs, u"/bin/four"_qs}));

    // An explicitly empty caption ends the menu.
    WriteText(File(), u"[TMenus]\r\nM0=Editor\r\nM1=Shell\r\nM2=\r\nM3=Unreached\r\n"_qs);
    Read(p, fonts, layout, programs);
    EXPECT_EQ(programs.size(), 2u);

    // The file still holds M0 to M3 from the step above. Writing a single entry must remove the
    // old keys as well, or the next read would bring back programs that are no longer in the list.
    programs = {{u"Only"_qs, u"/bin/only"_qs}};
    ASSERT_TRUE(TSettingsFile(File(), Screen1920()).Write(p, fonts, layout, programs));
    const rtl::TMemIniFile ini = Load(File());
    rtl::TStringList keys;
    ini.ReadSection(u"TMenus", keys);
    EXPECT_EQ(keys.Text(), u"M0\r\nP0\r\n");
}

TEST_F(SettingsFixture, OtherSectionsSurviveAndAFailedReadKeepsEarlierValues) {
    // Neither the TasksOptions section nor the key Mystery belongs to the values read here. Both
    // must keep their place and text, with new options added after the existing keys of the
    // section.
    WriteText(File(), u"[TasksOptions]\r\nMax=0\r\nLeft=5\r\n[Options]\r\nZoom=80\r\nMystery=42\r\n"_qs);
    TPreferences p;
    std::array<TFontPref, 6> fonts;
    TMainWindowLayout layout;
    std::vector<TProgramEntry> programs;
    Read(p, fonts, layout, programs);
    ASSERT_TRUE(TSettingsFile(File(), Screen1920()).Write(p, fonts, layout, programs));
    const QString text = ReadText(File());
    EXPECT_TRUE(text.startsWith(u"[TasksOptions]\r\nMax=0\r\nLeft=5\r\n[Options]\r\nZoom=80\r\nMystery=42\r\n"_qs));

    // A settings "file" that cannot be read leaves every value as it was.
    QFile::remove(File());
    // A folder under the file's name makes opening fail whatever rights the test runs with. The
    // file has to be removed first, since a folder cannot be created over it.
    QDir().mkpath(File());
    TPreferences kept;
    // Both values differ from the defaults, so a failed read that had reset the preferences would
    // be noticed.
    kept.zooming = 77;
    kept.NoteFolder = u"/kept/"_qs;
    EXPECT_FALSE(TSettingsFile(File(), Screen1920()).Read(kept, fonts, layout, programs));
    EXPECT_EQ(kept.zooming, 77);
    EXPECT_EQ(kept.NoteFolder, u"/kept/"_qs);
    EXPECT_FALSE(TSettingsFile(File(), Screen1920()).Write(kept, fonts, layout, programs));
}

// The last argument picks the direction: true loads into the reference arguments, false saves
// them. The module number picks the section, for example ContactOptions for 3.
TEST_F(SettingsFixture, ModuleWindowGeometryDefaultsStoredValuesAndMaximised) {
    const QString file = dir / u"module/settings.ini"_qs;
    struct Case { int module; int left, top, width, height; };
    // Tasks: half the width, height / 1.5; the others four fifths; all centred.
    for (const Case c : {Case{1, 576, 252, 768, 576}, Case{2, 192, 108, 1536, 864}, Case{3, 192, 108, 1536, 864}}) {
        // Start values that no correct result has, so each one must really be set by the call; max
        // likewise starts true and must become false.
        int l = -1, t = -1, w = -1, h = -1;
        bool max = true;
        ModuleWindowGeometry(file, 1920, 1080, c.module, l, t, w, h, max, true);
        EXPECT_FALSE(max);
        EXPECT_EQ(l, c.left) << c.module;
        EXPECT_EQ(t, c.top) << c.module;
        EXPECT_EQ(w, c.width) << c.module;
        EXPECT_EQ(h, c.height) << c.module;
    }

    // A stored size without a position is centred by that size.
    int l = 0, t = 0, w = 1000, h = 500;
    bool max = false;
    ModuleWindowGeometry(file, 1920, 1080, 2, l, t, w, h, max, false);
    // Cuts the position out of the saved text, which works only while Left and Top are written
    // next to each other in this order. The load then centres by the stored size: (1920 - 1000) /
    // 2 = 460 and (1080 - 500) / 2 = 290.
    WriteText(file, ReadText(file).replace(u"Left=0\r\nTop=0\r\n"_qs, QString()));
    l = t = w = h = -1;
    ModuleWindowGeometry(file, 1920, 1080, 2, l, t, w, h, max, true);
    EXPECT_EQ(w, 1000);
    EXPECT_EQ(h, 500);
    EXPECT_EQ(l, 460);
    EXPECT_EQ(t, 290);

    // Saving a maximised window stores only "Max"; loading it leaves the rest alone.
    max = true;
    l = 1; t = 2; w = 3; h = 4;
    ModuleWindowGeometry(file, 1920, 1080, 3, l, t, w, h, max, false);
    const rtl::TMemIniFile ini = Load(file);
    rtl::TStringList keys;
    ini.ReadSection(u"ContactOptions", keys);
    EXPECT_EQ(keys.Text(), u"Max\r\n");
    // New numbers, unlike those passed to the save, show that loading a maximised window leaves
    // the caller's values in place. A caller therefore has to set usable ones beforehand.
    l = 11; t = 12; w = 13; h = 14;
    max = false;
    ModuleWindowGeometry(file, 1920, 1080, 3, l, t, w, h, max, true);
    EXPECT_TRUE(max);
    EXPECT_EQ(l, 11);
    EXPECT_EQ(h, 14);
}

TEST_F(SettingsFixture, ModuleSettingsLiveBesideTheProgramOnlyWhenAFileIsThere) {
    const QByteArray oldXdg = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", (dir / u"data"_qs).toUtf8());
    const QString program = dir / u"program"_qs;
    QDir().mkpath(program);
    // The program folder exists but holds no settings file, so the path below the data folder is
    // returned. The next check shows that the call also creates that folder, which the test itself
    // never does.
    EXPECT_EQ(ModuleSettingsFileName(program), dir / u"data/Quorvan/Vellumkeep/settings.ini"_qs);
    EXPECT_TRUE(QDir(dir / u"data/Quorvan/Vellumkeep"_qs).exists());
    // An empty file is enough to switch to the program folder; its presence decides, not its
    // content.
    WriteText(program + u"/settings.ini"_qs, QString());
    EXPECT_EQ(ModuleSettingsFileName(program), program + u"/settings.ini"_qs);
    // The checks above use EXPECT, which does not return on failure, so this restore is still
    // reached after a failed one.
    if (oldXdg.isNull()) qunsetenv("XDG_DATA_HOME"); else qputenv("XDG_DATA_HOME", oldXdg);
}

// On a desktop without Arial or Tahoma a new settings file names the desktop's
// sans-serif font instead, not whatever font happens to come first.
TEST_F(SettingsFixture, DefaultFontsFallBackToTheDesktopsSansSerifWhenMissing) {
    TSettingsEnvironment env = Screen1920();
    // The list deliberately begins with a font that is neither wanted nor the fallback, so taking
    // the first installed one would fail.
    env.ChooseFonts({u"Abyssinica SIL"_qs, u"DejaVu Sans"_qs, u"DejaVu Serif"_qs}, u"DejaVu Sans"_qs);
    EXPECT_EQ(env.TextFontName, u"DejaVu Sans"_qs);
    EXPECT_EQ(env.GridFontName, u"DejaVu Sans"_qs);
    TPreferences p;
    std::array<TFontPref, 6> fonts;
    TMainWindowLayout layout;
    std::vector<TProgramEntry> programs;
    // No settings file exists yet; reading still succeeds and fills in the defaults, here with the
    // font names chosen by the environment.
    ASSERT_TRUE(TSettingsFile(File(), env).Read(p, fonts, layout, programs));
    for (const TFontPref& f : fonts) EXPECT_EQ(f.Name, u"DejaVu Sans"_qs);
    EXPECT_EQ(p.gridfontname, u"DejaVu Sans"_qs);
    // A stored choice stays what it is.
    WriteText(File(), u"[Options]\r\nGRIDFONTNAME=Courier\r\n[FontsP]\r\nFN2=Georgia\r\n"_qs);
    // Courier and Georgia are not in the installed list, yet they stay: only defaults are resolved
    // against it. FN2 changes style 2 alone, and style 1 still gets the default.
    ASSERT_TRUE(TSettingsFile(File(), env).Read(p, fonts, layout, programs));
    EXPECT_EQ(p.gridfontname, u"Courier"_qs);
    EXPECT_EQ(fonts[2].Name, u"Georgia"_qs);
    EXPECT_EQ(fonts[1].Name, u"DejaVu Sans"_qs);

    // Where they are installed (in any spelling of case) they stay.
    TSettingsEnvironment withArial = Screen1920();
    withArial.ChooseFonts({u"arial"_qs, u"Tahoma"_qs, u"DejaVu Sans"_qs}, u"DejaVu Sans"_qs);
    // The name is returned as the system spells it, "arial", and not as it was asked for.
    EXPECT_EQ(withArial.TextFontName, u"arial"_qs);
    EXPECT_EQ(withArial.GridFontName, u"Tahoma"_qs);
    EXPECT_EQ(ResolveFontFamily(u"Arial"_qs, {}, QString()), u"Arial"_qs);  // nothing known: as asked
}
