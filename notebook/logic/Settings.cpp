/*
 * Turns the settings ini file into preference, layout, program and font values and back, and works
 * out which file that is. A TSettingsEnvironment supplies the defaults for keys the file lacks; it
 * has to be complete, fonts included, before it is handed to TSettingsFile, which keeps its own
 * copy. Read and Write each build their own TMemIniFile over the same name, so they agree solely
 * through section and key names, which must match on both sides. A std::exception in either
 * becomes a false result.
 */
#include "notebook/logic/Settings.h"

#include "notebook/logic/ProgramsMenu.h"
#include "notebook/logic/SharedRoutines.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QStandardPaths>
#include <QTime>

#include "platform/rtl/IniFiles.h"

namespace notebook {

namespace {

std::u16string U(const QString& s) { return s.toStdU16String(); }
QString Q(const std::u16string& s) { return QString::fromStdU16String(s); }

constexpr const char16_t* kOptions = u"Options";
constexpr const char16_t* kMenus = u"TMenus";
constexpr const char16_t* kFonts = u"FontsP";

constexpr int kFontSizes[6] = {10, 24, 20, 16, 14, 12};

// Appends one digit, so Key(u"M", 3) gives "M3". n must stay within 0 to 9: 10 would yield the
// character after '9', not two digits.
std::u16string Key(const char16_t* prefix, int n) { return std::u16string(prefix) + char16_t(u'0' + n); }

}  // namespace

TSettingsEnvironment TSettingsEnvironment::FromLocale(int screenWidth, int screenHeight) {
    TSettingsEnvironment env;
    env.ScreenWidth = screenWidth;
    env.ScreenHeight = screenHeight;
    const QLocale locale = QLocale::system();
    // A short format such as "M/d/yy" gives true and "dd.MM.yy" gives false, because just the
    // first letter is compared.
    env.MonthFirst = locale.dateFormat(QLocale::ShortFormat).left(1).toLower() == u"m";
    env.Clock24 = locale.toString(QTime(19, 0), QLocale::ShortFormat).contains(u"19");
    return env;
}

void TSettingsEnvironment::ChooseFonts(const QStringList& installed, const QString& desktopSans) {
    TextFontName = ResolveFontFamily(TextFontName, installed, desktopSans);
    GridFontName = ResolveFontFamily(GridFontName, installed, desktopSans);
}

QString ResolveFontFamily(const QString& wanted, const QStringList& installed, const QString& fallback) {
    // The installed spelling is returned, not the wanted one: "arial" becomes "Arial" if the list
    // has it that way.
    for (const QString& family : installed)
        if (family.compare(wanted, Qt::CaseInsensitive) == 0) return family;
    // Without a fallback the wanted name is kept, so a missing desktop font does not blank the
    // setting.
    return fallback.isEmpty() ? wanted : fallback;
}

QString ProgramFolder() {
    // Qt knows the program's folder once an application object exists; before that the current
    // directory stands in.
    if (QCoreApplication::instance()) return QCoreApplication::applicationDirPath();
    return QDir::currentPath();
}

QString MainSettingsFolder() {
    // The trailing slash matters, since MainSettingsFileName appends the bare file name to this
    // string.
    const QString folder =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + u"/Quorvan/Vellumkeep/"_qs;
    QDir().mkpath(folder);
    return folder;
}

QString MainSettingsFileName() { return MainSettingsFolder() + u"settings.ini"_qs; }

QString ModuleSettingsFileName(const QString& programFolder) {
    const QString portable = QDir(programFolder).filePath(u"settings.ini"_qs);
    // A folder that happens to be called settings.ini does not count as a portable file.
    if (QFileInfo(portable).isFile()) return portable;
    return MainSettingsFileName();
}

TSettingsFile::TSettingsFile(QString fileName, TSettingsEnvironment env)
    : FFileName(std::move(fileName)), FEnv(env) {}

std::vector<TProgramEntry> TSettingsFile::DefaultPrograms() {
    // The Programs dialog's "Restore" list is the one source of the defaults.
    const TProgramList defaults = TProgramList::Defaults();
    std::vector<TProgramEntry> out;
    // Titles and Paths are parallel lists; the same index in both makes one entry.
    for (int i = 0; i < defaults.Count(); ++i) out.push_back({defaults.Titles[i], defaults.Paths[i]});
    return out;
}

// Targets are filled in the order options with layout, programs, fonts. After an error, whatever
// comes later still holds the caller's values, so the caller should set usable values before the
// call.
bool TSettingsFile::Read(TPreferences& p, std::array<TFontPref, 6>& fonts, TMainWindowLayout& layout,
                         std::vector<TProgramEntry>& programs) const {
    try {
        QDir().mkpath(QFileInfo(FFileName).absolutePath());
        const rtl::TMemIniFile ini(FsPath(FFileName));
        auto i = [&](const char16_t* key, int def) { return ini.ReadInteger(kOptions, key, def); };
        auto b = [&](const char16_t* key, bool def) { return ini.ReadBool(kOptions, key, def); };
        auto s = [&](const char16_t* key, const QString& def) { return Q(ini.ReadString(kOptions, key, U(def))); };

        p.zooming = i(u"Zoom", 100);
        // A zoom below 25 goes back to 100 rather than up to 25: a stored 10 gives 100, while 25
        // is kept. There is no upper limit here.
        if (p.zooming < 25) p.zooming = 100;

        layout.MainMax = b(u"MainMax", true);
        // For a maximised window the position and size are not read and keep what the caller
        // passed in, yet Write stores these four values whatever MainMax says.
        if (layout.MainMax) {
            layout.P4H = i(u"P4H", FEnv.ScreenHeight / 2);
        } else {
            layout.Left = i(u"MainLeft", 0);
            layout.Top = i(u"MainTop", 0);
            // The division comes first and drops the remainder: a height of 1024 gives 204 * 4 =
            // 816, not 819.
            layout.Width = i(u"MainWidth", FEnv.ScreenWidth / 5 * 4);
            layout.Height = i(u"MainHeight", FEnv.ScreenHeight / 5 * 4);
            // The default depends on the height read just above, so this has to follow it: 816
            // gives 408.
            layout.P4H = i(u"P4H", layout.Height / 2);
        }
        layout.DocuHeight = i(u"DocuHeight", FEnv.ScreenHeight / 3);

        p.gridDec = i(u"GridDec", 2);
        p.gridr = i(u"GridR", 246);
        p.gridc = i(u"GridC", 80);
        // The key has one t less than the field name. Write uses the same spelling, and changing
        // it would orphan the values in existing files.
        p.ContactColu = s(u"ContacColu", QLatin1String(DefaultContactColumns()));
        // A string shorter than 18 characters is replaced whole by the default, not padded; a
        // longer one is kept as it is.
        if (p.ContactColu.size() < 18) p.ContactColu = QLatin1String(DefaultContactColumns());
        p.Play = b(u"Play", true);
        p.autotasks = b(u"AutoTasks", true);
        p.PlayRepeat = b(u"PlayRepeat", false);
        p.PlayDefSound = b(u"PlayDefSound", true);
        p.PlayFile = s(u"PlayFile", QString());
        p.AgendaCount = i(u"ACOUNT", 30);
        p.AgendaMontFirst = b(u"AMF", FEnv.MonthFirst);
        p.DoubleClickView = b(u"DoubleClickView", true);
        p.ClearClip = i(u"CClipDelay", 30);
        p.AgendaLastHour = i(u"ALH", 20);
        p.AgendaFirstHour = i(u"AFH", 7);
        p.AgendaFontName = s(u"FONTNAME", u"Times New Roman"_qs);
        p.AgendaFontSize = i(u"FONTSIZE", 10);
        p.AgendaDefColor = i(u"DEFC", 15915460);
        p.Agenda24h = b(u"AG24", FEnv.Clock24);
        p.MiniEventLimit = i(u"MEL", 58);
        p.NoteFolder = s(u"NoteFolder", QString());
        p.gridfontname = s(u"GRIDFONTNAME", FEnv.GridFontName);
        p.gridfontsize = i(u"GRIDFONTSIZE", 9);
        p.viewerheight = i(u"ViewerHeight", 93);
        p.showExtraButtons = b(u"ExtraButton", false);
        // This option has no key in the file: a read sets it to true and Write does not store it.
        p.minclose = true;

        const auto defaults = DefaultPrograms();
        programs.clear();
        // Ten entries is the most that one-digit keys can number. Past the end of the defaults a
        // missing caption reads as empty, and the first empty caption ends the list, so entries
        // after a gap are not picked up.
        for (int n = 0; n < 10; ++n) {
            const bool hasDefault = n < static_cast<int>(defaults.size());
            const QString caption =
                Q(ini.ReadString(kMenus, Key(u"M", n), hasDefault ? U(defaults[n].Caption) : u""));
            if (caption.isEmpty()) break;
            const QString path = Q(ini.ReadString(kMenus, Key(u"P", n), hasDefault ? U(defaults[n].Path) : u""));
            programs.push_back({caption, path});
        }

        // Unless the file says otherwise, style 0 is plain at size 10, style 1 is bold at 24, and
        // styles 2 to 5 are bold italic.
        for (int n = 0; n < 6; ++n) {
            fonts[n].Name = Q(ini.ReadString(kFonts, Key(u"FN", n), U(FEnv.TextFontName)));
            fonts[n].size = ini.ReadInteger(kFonts, Key(u"FS", n), kFontSizes[n]);
            fonts[n].italic = ini.ReadBool(kFonts, Key(u"FI", n), n >= 2);
            fonts[n].bold = ini.ReadBool(kFonts, Key(u"FB", n), n >= 1);
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool TSettingsFile::Write(const TPreferences& p, const std::array<TFontPref, 6>& fonts,
                          const TMainWindowLayout& layout, const std::vector<TProgramEntry>& programs) const {
    try {
        QDir().mkpath(QFileInfo(FFileName).absolutePath());
        rtl::TMemIniFile ini(FsPath(FFileName));
        auto i = [&](const char16_t* key, int v) { ini.WriteInteger(kOptions, key, v); };
        auto b = [&](const char16_t* key, bool v) { ini.WriteBool(kOptions, key, v); };
        auto s = [&](const char16_t* key, const QString& v) { ini.WriteString(kOptions, key, U(v)); };

        i(u"P4H", layout.P4H);
        b(u"MainMax", layout.MainMax);
        i(u"MainLeft", layout.Left);
        i(u"MainTop", layout.Top);
        i(u"MainWidth", layout.Width);
        i(u"MainHeight", layout.Height);
        i(u"DocuHeight", layout.DocuHeight);

        i(u"ACOUNT", p.AgendaCount);
        b(u"DoubleClickView", p.DoubleClickView);
        i(u"ViewerHeight", p.viewerheight);
        i(u"CClipDelay", p.ClearClip);
        s(u"NoteFolder", p.NoteFolder);
        b(u"ExtraButton", p.showExtraButtons);
        i(u"ALH", p.AgendaLastHour);
        i(u"AFH", p.AgendaFirstHour);
        s(u"FONTNAME", p.AgendaFontName);
        i(u"FONTSIZE", p.AgendaFontSize);
        i(u"DEFC", p.AgendaDefColor);
        b(u"AG24", p.Agenda24h);
        b(u"AMF", p.AgendaMontFirst);
        b(u"AutoTasks", p.autotasks);
        i(u"MEL", p.MiniEventLimit);
        b(u"Play", p.Play);
        b(u"PlayDefSound", p.PlayDefSound);
        s(u"PlayFile", p.PlayFile);
        b(u"PlayRepeat", p.PlayRepeat);
        s(u"ContacColu", p.ContactColu);
        i(u"Zoom", p.zooming);
        i(u"GridDec", p.gridDec);
        i(u"GridR", p.gridr);
        i(u"GridC", p.gridc);
        s(u"GRIDFONTNAME", p.gridfontname);
        i(u"GRIDFONTSIZE", p.gridfontsize);

        // Without this a shortened list would leave old keys behind: going from five programs to
        // three, M3 and M4 would come back at the next Read.
        ini.EraseSection(kMenus);
        // Entries beyond the tenth are dropped, matching the loop in Read.
        for (int n = 0; n < static_cast<int>(programs.size()) && n < 10; ++n) {
            ini.WriteString(kMenus, Key(u"M", n), U(programs[n].Caption));
            ini.WriteString(kMenus, Key(u"P", n), U(programs[n].Path));
        }

        for (int n = 0; n < 6; ++n) {
            ini.WriteString(kFonts, Key(u"FN", n), U(fonts[n].Name));
            ini.WriteInteger(kFonts, Key(u"FS", n), fonts[n].size);
            ini.WriteBool(kFonts, Key(u"FI", n), fonts[n].italic);
            ini.WriteBool(kFonts, Key(u"FB", n), fonts[n].bold);
        }
        // The writes above change the copy in memory; this call puts them on disk, so an exception
        // before it leaves the file untouched.
        ini.UpdateFile();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace notebook
