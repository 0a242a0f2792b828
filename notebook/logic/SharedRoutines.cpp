/*
 * Holds helpers used across the notebook: building and recognising its folders, window geometry,
 * date, colour and text formatting, the style marker in calendar texts, name checks, temporary
 * names and shredding. Most work on their arguments alone, but several read the global AppPrefs
 * for date order, clock style, default colour or notebook folder, so those must be loaded first.
 * Routines that warn or ask go through Prompter. Folder paths are filled in by
 * AssignNotebookFolders before CreateNotebookFolders makes them, and EncodeEventStyle and
 * DecodeEventStyle must keep to one marker layout.
 */
#include "notebook/logic/SharedRoutines.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <cstring>

#include "crypto/NoteCipher.h"
#include "notebook/logic/Prompter.h"
#include "notebook/logic/SafeFiles.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/FileHandle.h"
#include "platform/rtl/TempFiles.h"

#include <QDir>
#include <QFileInfo>

#include <cmath>
#include <filesystem>
#include <system_error>

#include "notebook/logic/NotebookNames.h"
#include "notebook/logic/Settings.h"
#include "platform/rtl/IniFiles.h"
#include "notebook/logic/NameChecks.h"

namespace notebook {

namespace fs = std::filesystem;

namespace {

// Any one of these names marks a folder as a notebook. The list includes the trash folder, which
// CreateNotebookFolders does not create.
const char* const kFixedFolders[] = {kExtFolderName,     kTrashFolderName, kPassFolderName,
                                     kAgendaFolderName,  kContactsFolderName, kToDoFolderName};
}  // namespace

// Trailing slashes are ignored, so "/a/b/" gives "b". The root "/" gives an empty name, and text
// without a slash comes back unchanged.
QString FolderName(const QString& path) {
    QString p = path;
    while (p.size() > 1 && p.endsWith(u'/')) p.chop(1);
    const qsizetype slash = p.lastIndexOf(u'/');
    return slash < 0 ? p : p.mid(slash + 1);
}

// Leaves exactly one slash at the end, so "/a//" becomes "/a/". An empty path becomes "/", the
// root, which is why callers such as JoinPath test for empty first.
QString IncludeTrailingPathDelimiter(const QString& path) {
    QString p = path;
    while (p.endsWith(u'/')) p.chop(1);
    return p + u'/';
}

QString JoinPath(const QString& folder, const QString& name) {
    // An empty folder must not gain a slash, or a relative name would turn into a path from the
    // root.
    return folder.isEmpty() ? name : IncludeTrailingPathDelimiter(folder) + name;
}

bool FolderIsEmpty(const QString& folder) {
    std::error_code ec;
    fs::directory_iterator it(FsPath(folder), ec);
    // A folder that is missing or cannot be read counts as not empty, so the caller does not take
    // it for a free one.
    if (ec) return false;
    return it == fs::directory_iterator();
}

bool IsNotebookFolder(const QString& folder) {
    const fs::path base = FsPath(folder);
    for (const char* name : kFixedFolders) {
        std::error_code ec;
        // symlink_status looks at the entry itself, so a link to a folder does not count. A failed
        // lookup gives a status that is no directory, and the search goes on with the next name.
        if (fs::is_directory(fs::symlink_status(base / name, ec))) return true;
    }
    return false;
}

bool FolderContainsNotebook(const QString& folder) {
    // A used module folder holds a check file.
    std::error_code ec;
    // Looks at what lies below the folder at any depth, not at the folder's own name. Subfolders
    // without read permission are skipped, and links to folders are not entered.
    fs::recursive_directory_iterator it(FsPath(folder), fs::directory_options::skip_permission_denied, ec);
    // An error ends the walk and the answer is then false, even though part of the tree was not
    // seen.
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name == kCheckFileName) return true;
        // A notebook whose modules were never used has no check file yet, but
        // its fixed folders are there from the first start.
        for (const char* fixed : kFixedFolders)
            if (name == fixed) return true;
    }
    return false;
}

bool FolderLiesInNotebook(const QString& folder) {
    // Walk the path itself: parts of it need not exist yet.
    QString path = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    for (;;) {
        // The folder itself is tested first, then its parents: "/a/b/c" leads to "/a/b", "/a" and
        // "/".
        if (IsNotebookFolder(path)) return true;
        const QString parent = QFileInfo(path).path();
        // The root is its own parent, which ends the loop. Making the path absolute beforehand
        // lets a relative name reach that point through its real parents.
        if (parent == path) return false;
        path = parent;
    }
}

void AssignNotebookFolders(TPreferences& prefs) {
    // With no notebook open the five paths are cleared, so none of them keeps pointing into the
    // previous notebook.
    if (prefs.NoteFolder.isEmpty()) {
        prefs.ExtFolder = prefs.ContactsFolder = prefs.AgendaFolder = prefs.ToDoFolder = prefs.PassFolder = QString();
        return;
    }
    const QString base = IncludeTrailingPathDelimiter(prefs.NoteFolder);
    prefs.ExtFolder = base + QLatin1String(kExtFolderName) + u'/';
    prefs.ContactsFolder = base + QLatin1String(kContactsFolderName) + u'/';
    prefs.AgendaFolder = base + QLatin1String(kAgendaFolderName) + u'/';
    prefs.ToDoFolder = base + QLatin1String(kToDoFolderName) + u'/';
    prefs.PassFolder = base + QLatin1String(kPassFolderName) + u'/';
}

bool CreateNotebookFolders(const TPreferences& prefs) {
    if (prefs.NoteFolder.isEmpty()) return false;
    bool ok = true;
    // "&& ok" stands last on purpose: with ok in front, the first failure would short-circuit
    // mkpath and the remaining folders would not be tried. Existing folders count as success.
    for (const QString& folder : {prefs.ExtFolder, prefs.PassFolder, prefs.AgendaFolder, prefs.ContactsFolder,
                                  prefs.ToDoFolder})
        ok = !folder.isEmpty() && QDir().mkpath(folder) && ok;
    return ok;
}

// Loads or saves one module window's place, each module having its own section: 1 for tasks, 2 for
// the calendar, any other number for contacts. On loading, the five reference arguments are
// outputs; on saving they are inputs.
void ModuleWindowGeometry(const QString& settingsFile, int screenWidth, int screenHeight, int module, int& left,
                          int& top, int& width, int& height, bool& max, bool load) {
    const char16_t* section = module == 1 ? u"TasksOptions" : module == 2 ? u"CalOptions" : u"ContactOptions";
    try {
        if (load) {
            rtl::TMemIniFile ini(FsPath(settingsFile));
            max = ini.ReadBool(section, u"Max", false);
            // For a maximised window the four numbers stay as the caller set them.
            if (max) return;
            int defWidth = screenWidth / 5 * 4;
            int defHeight = screenHeight / 5 * 4;
            // The tasks window starts smaller: on a 1280 by 1024 screen, 1024 by 816 becomes 512
            // by 544.
            if (module == 1) {
                defWidth /= 2;
                defHeight = static_cast<int>(std::lround(defHeight / 1.5));
            }
            width = ini.ReadInteger(section, u"Width", defWidth);
            height = ini.ReadInteger(section, u"Height", defHeight);
            // Centres the window by default, using the width and height just read, so these lines
            // must come after them. With 512 by 544 on that screen, left is 384 and top is 240.
            left = ini.ReadInteger(section, u"Left", (screenWidth - width) / 2);
            top = ini.ReadInteger(section, u"Top", (screenHeight - height) / 2);
        } else {
            QDir().mkpath(QFileInfo(settingsFile).absolutePath());
            rtl::TMemIniFile ini(FsPath(settingsFile));
            ini.WriteBool(section, u"Max", max);
            // A maximised window saves just its flag, so the last normal position stays in the
            // file.
            if (!max) {
                ini.WriteInteger(section, u"Left", left);
                ini.WriteInteger(section, u"Top", top);
                ini.WriteInteger(section, u"Width", width);
                ini.WriteInteger(section, u"Height", height);
            }
            ini.UpdateFile();
        }
    } catch (const std::exception&) {
        // Window positions are a convenience: an unreadable or unwritable file
        // leaves the defaults in place rather than stopping the window.
    }
}

// ---------------------------------------------------------------------------
// Formatting

QString FormatShortDate(rtl::TDateTime date) { return FormatShortDate(date, AppPrefs.AgendaMontFirst); }

// Day and month are not padded: 5 March 2024 is "3/5/2024" with the month first and "5/3/2024"
// otherwise. The overload without the flag takes the order from AppPrefs.
QString FormatShortDate(rtl::TDateTime date, bool monthFirst) {
    int y, m, d;
    rtl::DecodeDate(date, y, m, d);
    if (monthFirst)
        return QStringLiteral("%1/%2/%3").arg(m).arg(d).arg(y);
    return QStringLiteral("%1/%2/%3").arg(d).arg(m).arg(y);
}

QString FormatLongDate(bool longMonth, rtl::TDateTime date) {
    int y, m, d;
    rtl::DecodeDate(date, y, m, d);
    // The month number, 1 to 12, is the index itself with nothing subtracted, so both name tables
    // must be laid out to match.
    const QString& month = longMonth ? LongMonthNames[static_cast<std::size_t>(m)] : ShortMonthNames[static_cast<std::size_t>(m)];
    return month + QLatin1Char(' ') + QString::number(d) + QStringLiteral(", ") + QString::number(y);
}

namespace {
// The mask keeps the lowest byte, which lets callers shift a colour without clearing the higher
// bits. Small values are padded: 10 gives "0A".
QString Hex2(int v) { return QStringLiteral("%1").arg(v & 0xFF, 2, 16, QLatin1Char('0')).toUpper(); }
}  // namespace

// Colours hold red in the lowest byte, while HTML wants red first. The value 15915460, hexadecimal
// F2D9C4, therefore becomes "#C4D9F2".
QString ColorToHtml(int color) {
    return QLatin1Char('#') + Hex2(color) + Hex2(color >> 8) + Hex2(color >> 16);
}

// Writes the highest byte first, the reverse of ColorToHtml: 15915460 becomes "F2D9C4".
QString ColorToDialogHex(int color) { return Hex2(color >> 16) + Hex2(color >> 8) + Hex2(color); }

void SetCustomColors(QStringList& list) {
    list << QStringLiteral("ColorA=") + ColorToDialogHex(AppPrefs.AgendaDefColor)
         << QStringLiteral("ColorB=F2D9C4") << QStringLiteral("ColorC=E2C9B4") << QStringLiteral("ColorD=FFBBFE")
         << QStringLiteral("ColorE=FF80FF") << QStringLiteral("ColorF=DDE3D3") << QStringLiteral("ColorG=D2DAC4")
         << QStringLiteral("ColorH=BDC9A9");
}

// Meant for hours and minutes: a negative number would also get a zero in front.
QString TwoDigits(int n) { return n < 10 ? QLatin1Char('0') + QString::number(n) : QString::number(n); }

QString FormatSlotCaption(int hour, int minute, bool withTime) {
    const QString caption = QStringLiteral("E D I T");
    if (!withTime) return caption;
    // On a 12-hour clock 19:05 shows as "07:05" with no morning or afternoon mark; hour 12 stays
    // 12 and hour 0 stays "00".
    if (hour > 12 && !AppPrefs.Agenda24h) hour -= 12;
    return caption + QLatin1Char(' ') + TwoDigits(hour) + QLatin1Char(':') + TwoDigits(minute);
}

// Drops seconds and milliseconds without rounding up: 10:15:59 becomes 10:15:00.
rtl::TDateTime StripSeconds(rtl::TDateTime value) {
    int y, mo, d, h, mi, s, ms;
    rtl::DecodeDateTime(value, y, mo, d, h, mi, s, ms);
    return rtl::EncodeDateTime(y, mo, d, h, mi, 0, 0);
}

QString TextToHtmlLines(const QString& text) {
    // The two-character line end must come first in the pattern, or each "\r\n" would count as two
    // breaks.
    QStringList lines = text.split(QRegularExpression(QStringLiteral("\r\n|\n|\r")));
    // A final line end closes the last line instead of opening an empty one: "a\nb\n" gives
    // "a<br>b". Just one is dropped, so "a\n\n" still gives "a<br>".
    if (!lines.isEmpty() && lines.last().isEmpty() && (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r'))))
        lines.removeLast();
    return lines.join(QStringLiteral("<br>"));
}

// Pads or cuts to 11 characters so that the values line up: "Title:" gets five spaces and "User
// Name:" gets one.
QString PadLabel(const QString& label) { return (label + QString(11, QLatin1Char(' '))).left(11); }

// Appends six items in a fixed order, also for empty fields, and keeps what the list already
// holds.
void AppendEntryText(QStringList& list, const TVelKeep& entry) {
    list << PadLabel(QStringLiteral("Title:")) + entry.title << PadLabel(QStringLiteral("User Name:")) + entry.username
         << PadLabel(QStringLiteral("Password:")) + entry.password << PadLabel(QStringLiteral("URL:")) + entry.url
         << PadLabel(QStringLiteral("Email:")) + entry.email << PadLabel(QStringLiteral("Info: ")) + entry.info;
}

// ---------------------------------------------------------------------------
// Style marker of calendar event texts

const QString kStyleMarker = QStringLiteral("@#743_*/");

// Adds the marker, a bold digit, an italic digit and, if it is not the default, the colour. Bold
// text in the default colour ends in the marker and "10"; with colour 15915460 as a non-default
// one it ends in "10#C4D9F2". Plain text in the default colour is returned without a marker.
QString EncodeEventStyle(const QString& text, const TMyNota& nota) {
    const bool defaultColor = nota.Color == AppPrefs.AgendaDefColor;
    if (defaultColor && !nota.Bold && !nota.Italic) return text;
    QString s = text + kStyleMarker + (nota.Bold ? QLatin1Char('1') : QLatin1Char('0')) +
                (nota.Italic ? QLatin1Char('1') : QLatin1Char('0'));
    if (!defaultColor) s += ColorToHtml(nota.Color);
    return s;
}

bool DecodeEventStyle(QString& text, QString& prefix, QString& suffix) {
    const int at = text.indexOf(kStyleMarker);
    // Without a marker all three strings are left alone, so the caller must look at the result
    // before using prefix and suffix.
    if (at < 0) return false;
    const int flags = at + kStyleMarker.size();
    // A text that ends right after the marker gives null characters here, which read as not bold
    // and not italic.
    const QChar bold = flags < text.size() ? text[flags] : QChar();
    const QChar italic = flags + 1 < text.size() ? text[flags + 1] : QChar();
    const QString colour = text.mid(flags + 2, 99);
    if (!colour.isEmpty()) {
        prefix = QStringLiteral("<span style=\"background-color: ") + colour + QStringLiteral(";\">");
        suffix = QStringLiteral("</span>");
    } else {
        prefix.clear();
        suffix.clear();
    }
    // Each style wraps the ones before it, opening tag in front and closing tag behind, so the
    // tags nest properly. With all three, the prefix is italic, bold, span and the suffix closes
    // them in reverse.
    if (bold == QLatin1Char('1')) {
        prefix = QStringLiteral("<b>") + prefix;
        suffix += QStringLiteral("</b>");
    }
    if (italic == QLatin1Char('1')) {
        prefix = QStringLiteral("<i>") + prefix;
        suffix += QStringLiteral("</i>");
    }
    // Cuts from the marker onwards. The 8 characters of the marker, 2 flags and 7 of colour make
    // 17, well inside 99, and remove stops at the end of the text. It must come last, as the flags
    // and colour are read from the same string.
    text.remove(at, 99);
    return true;
}

// ---------------------------------------------------------------------------
// Copies and swaps

void SwapIntegers(int& a, int& b) { std::swap(a, b); }
void SwapWords(std::uint16_t& a, std::uint16_t& b) { std::swap(a, b); }
void CopyEntry(const TVelKeep& source, TVelKeep& target) { target = source; }
void SwapEntries(TVelKeep& a, TVelKeep& b) { std::swap(a, b); }
void CopyNota(const TMyNota& source, TMyNota& target) { target = source; }
void CopyActualFolder(const TActualFolder& source, TActualFolder& target) { target = source; }
void ReverseStrings(QStringList& list) { std::reverse(list.begin(), list.end()); }

// ---------------------------------------------------------------------------
// Names and files

bool IsValidName(const QString& name) {
    // Same test as NameIsValid, plus a warning to the user; use NameIsValid where no message
    // should appear.
    const bool valid = NameIsValid(name);
    if (!valid) Prompter().Warn(u"The name cannot be used because it uses invalid characters!"_qs);
    return valid;
}

// Checks silently. The length is tested last, on the encoded name with its ".vkt" ending, because
// encoding can make a name longer than what the user typed; a name already refused is not encoded.
bool NameIsValid(const QString& name) {
    static const QString kReserved = QStringLiteral("\"*/:;<>?\\|");
    static const QStringList kDevices = {
        u".."_qs,  u"."_qs,    u"con"_qs,  u"prn"_qs,  u"aux"_qs,  u"nul"_qs,  u"com1"_qs, u"com2"_qs,
        u"com3"_qs, u"com4"_qs, u"com5"_qs, u"com6"_qs, u"com7"_qs, u"com8"_qs, u"com9"_qs, u"lpt1"_qs,
        u"lpt2"_qs, u"lpt3"_qs, u"lpt4"_qs, u"lpt5"_qs, u"lpt6"_qs, u"lpt7"_qs, u"lpt8"_qs, u"lpt9"_qs};
    const QString lower = name.toLower();
    // Device names are compared as a whole and in lower case: "CON" is refused, "con.txt" is not.
    // A final dot is refused for any name.
    bool valid = !lower.endsWith(u'.') && !kDevices.contains(lower);
    for (QChar c : lower) {
        if (kReserved.contains(c)) valid = false;
        // Stored names are encoded per character below U+0100; anything above would
        // come back as another name, and the note could never be opened again.
        if (c.unicode() > 0xFF || c.unicode() == 0) valid = false;
    }
    // The encoded form must fit the file system's limit on one name.
    if (valid && crypto::EncodeName(name.toStdU16String() + u".vkt").size() > 255) valid = false;
    return valid;
}

bool IsWritableFileName(const QString& fileName) {
    bool ok = false;
    {
        QFile f(fileName);
        // Tests the name by really creating the file. An existing file is not touched and gives
        // false, so this suits new names; NewOnly also refuses a file that appears between the
        // check and the open.
        if (!f.exists() && f.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            // Six is the length of the test text, four dashes and the line end; a short write
            // counts as failure.
            ok = f.write("----\r\n") == 6;
            f.close();
            // The test file goes away again even if the write failed, leaving the name free for
            // the caller.
            QFile::remove(fileName);
        }
    }
    if (!ok) Prompter().Warn(u"The file name is invalid either because it is too long or uses invalid characters!"_qs);
    return ok;
}

namespace {
QString ChangeFileExt(const QString& fileName, const QString& ext) {
    const qsizetype slash = fileName.lastIndexOf(u'/');
    const qsizetype dot = fileName.lastIndexOf(u'.');
    // A dot counts just in the last part of the path: "/a.b/note" gains the extension, while
    // "/a/note.old" has its own replaced. ext must bring its own dot.
    return (dot > slash ? fileName.left(dot) : fileName) + ext;
}
}  // namespace

bool ConfirmTargetFile(QString& fileName, const QString& ext) {
    if (fileName.isEmpty()) return false;
    // The extension is changed before the existence check, so the question concerns the file that
    // will really be written. The caller's string keeps the new name even if the user declines.
    fileName = ChangeFileExt(fileName, ext);
    if (!QFileInfo::exists(fileName)) return true;
    if (!Prompter().Confirm(QStringLiteral("Do you want to overwrite the file %1?").arg(QFileInfo(fileName).fileName())))
        return false;
    // Overwrites the old content before its name is reused, which simply replacing the file would
    // not do.
    ShredFile(fileName);
    return true;
}

QString NotebookRelativePath(const QString& folder) {
    if (AppPrefs.NoteFolder.isEmpty()) return QString();
    const QString base = IncludeTrailingPathDelimiter(AppPrefs.NoteFolder);
    const QString target = IncludeTrailingPathDelimiter(folder);
    // Both sides end in a slash, so a sibling such as "/x/Notes2" does not pass as part of
    // "/x/Notes". The empty result stands for outside, for no notebook open, and also for the
    // notebook folder itself.
    if (!target.startsWith(base)) return QString();
    QString out;
    // Folder names are stored encoded, so each part is decoded on its own; the result ends in a
    // slash.
    for (const QString& part : target.mid(base.size()).split(u'/', Qt::SkipEmptyParts))
        out += QString::fromStdU16String(crypto::DecodeName(part.toStdU16String())) + u'/';
    return out;
}

QString NotebookParentFolder(const QString& noteFolder) {
    if (noteFolder.isEmpty()) return QString();
    // cleanPath removes a trailing slash first; with it, "/a/b/" would give "/a/b" instead of the
    // parent "/a".
    return QFileInfo(QDir::cleanPath(noteFolder)).absolutePath();
}

bool DisplayOrderLess(const QString& a, const QString& b) {
    const int folded = a.compare(b, Qt::CaseInsensitive);
    // Names that differ just in case are ordered by character code, "Note" before "note", so two
    // different names do not compare as equal and the sorted order stays stable between runs.
    return folded != 0 ? folded < 0 : a < b;
}

QString GetTempFolder() {
    // A private folder per user: decrypted copies and pasted pictures never sit in
    // the shared temporary folder where others could read or replace them. A
    // folder that is not private is refused (rtl::EFCreateError says why), never
    // repaired: it may be a trap laid by someone else.
    return IncludeTrailingPathDelimiter(QString::fromStdString(rtl::PrivateTempFolder().string()));
}

QString RandomTempFileName(const QString& ext) {
    const QString folder = GetTempFolder();
    // Letters "A".."Y" from the system's entropy source; a byte of 250 or more
    // is drawn again so that every letter is equally likely.
    const auto letter = [] {
        for (;;) {
            std::uint8_t b;
            rtl::SystemRandomBytes(&b, 1);
            // 250 is 10 times 25, so each letter has ten byte values: 0 gives "A" and 249 gives
            // "Y".
            if (b < 250) return QChar(u'A' + b % 25);
        }
    };
    QString name;
    for (int i = 0; i < 11; ++i) name += letter();
    QString candidate;
    // The first candidate has twelve letters, and each clash adds one more. Nothing is created
    // here; that is up to the caller.
    do {
        name += letter();
        candidate = folder + name + ext;
    } while (EntryExists(candidate));
    return candidate;
}

void ExtractResourceToFile(const QString& resName, const QString& resType, const QString& fileName) {
    QFile res(QStringLiteral(":/") + resType + u'/' + resName);
    // A missing resource throws instead of leaving an empty file, so callers must expect
    // rtl::EFOpenError.
    if (!res.open(QIODevice::ReadOnly)) throw rtl::EFOpenError("Resource " + resName.toStdString() + " not found");
    const QByteArray data = res.readAll();
    rtl::WriteFileAtomically(FsPath(fileName), data.constData(), static_cast<std::size_t>(data.size()));
}

QString DesktopOpenFailure(const QUrl& url) {
    // For a local file the message names the file without its folder; for a web address it shows
    // the whole address.
    if (url.isLocalFile())
        return QStringLiteral("No program was found to open the file %1.").arg(QFileInfo(url.toLocalFile()).fileName());
    return QStringLiteral("No web browser was found to show %1.").arg(url.toString());
}

// Gives the address to hand to the desktop, or an empty QUrl if the target is refused, which
// callers must check. Accepted are http and https with a host, and absolute paths of existing
// files, not folders. Paths go through fromLocalFile, so a "#" in a file name stays part of the
// name.
QUrl ShellOpenUrl(const QString& target) {
    const QString t = target.trimmed();
    if (t.isEmpty()) return QUrl();
    const QUrl url(t, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if ((scheme == u"http"_qs || scheme == u"https"_qs) && !url.host().isEmpty()) return url;
    // A local file by its absolute path (the decrypted copy of an external file).
    // Other schemes and relative names are never opened: a link from a note or
    // an import must not run local content.
    if (t.startsWith(u'/') && QFileInfo(t).isFile()) return QUrl::fromLocalFile(t);
    return QUrl();
}

// Overwrites a regular file four times and then deletes it. A missing file gives false, and an
// empty one is simply deleted.
bool ShredFile(const QString& fileName) {
    static const std::uint8_t kPatterns[4] = {0x00, 0xFF, 0x00, 0xF0};
    const fs::path path = FsPath(fileName);
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    if (ec || !fs::exists(status)) return false;
    if (fs::is_regular_file(status)) {
        try {
            // A link put in its place since the look is refused, never followed.
            rtl::TFileHandle file(path, rtl::TFileOpenMode::fomWrite, 0, rtl::TFileLinks::flRefuse);
            // The size is taken once, so the four passes cover the same range.
            const std::int64_t size = file.Size();
            std::uint8_t block[1024];
            // Every byte is overwritten, the tail after the last whole block too, and each
            // pass reaches the disk before the next begins; the file never grows.
            for (std::uint8_t pattern : kPatterns) {
                std::memset(block, pattern, sizeof block);
                // The last block is shortened to fit: 2500 bytes are written as 1024, 1024 and
                // 452.
                for (std::int64_t pos = 0; pos < size; pos += static_cast<std::int64_t>(sizeof block))
                    file.WriteAt(block, std::min<std::int64_t>(sizeof block, size - pos), pos);
                file.Sync();
            }
            file.Close();
        } catch (const rtl::Exception&) {
            // After a failed pass the file is not deleted and may be partly overwritten.
            return false;
        }
    } else if (!fs::is_symlink(status)) {
        return false;  // a folder or a device is not a file to shred
    }
    // A link is removed, not what it points to.
    return fs::remove(path, ec) && !ec;
}

}  // namespace notebook
