/*
 * Converts text, HTML and CSV files into encrypted notes and notes back into such files. On
 * import, ImportNotes sends each chosen file through ImportNoteFile, which settles the title and
 * any overwrite question, converts and encrypts in memory, and lets SaveUnique write the result.
 * On export, ExportSelected and ExportOne settle the target and then share ExportNoteFile, which
 * decrypts, converts and writes one note. Rich text and spreadsheets take separate paths both
 * ways: a grid goes only to and from CSV. LastFolder is shared by both directions, so each starts
 * where the previous one ended.
 */
#include "notebook/logic/ImportExport.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>

#include "notebook/logic/NoteFile.h"
#include "notebook/logic/NoteTree.h"
#include "notebook/logic/Prompter.h"
#include "notebook/logic/SafeFiles.h"
#include "notebook/logic/SharedRoutines.h"
#include "platform/grid/GridCsv.h"
#include "platform/grid/GridStream.h"
#include "notebook/logic/NameChecks.h"

namespace notebook {

namespace {

const QString kNoteExt = u".vkt"_qs;

// UTF-8 text (a byte-order mark dropped), or Windows-1252 when it is no UTF-8.
QString DecodeText(const QByteArray& bytes) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    // One invalid sequence makes the whole file Windows-1252, not just the bad bytes. A lone byte
    // E9 before an ASCII letter, for instance, is no UTF-8 and turns into é.
    if (utf8.hasError()) text = QString::fromStdU16String(rtl::AnsiToUnicode(std::string_view(bytes.constData(), bytes.size())));
    if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
    return text;
}

// The dot is part of the result, so "a.tar.gz" gives ".gz" and a name without a dot gives an empty
// string. Looking at the file name alone keeps dots in folder names out of it.
QString ExtensionOf(const QString& fileName) {
    const QString name = QFileInfo(fileName).fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? QString() : name.mid(dot);
}

QString WithoutExtension(const QString& name) {
    const qsizetype dot = name.lastIndexOf(u'.');
    // A leading dot is no extension here, so ".txt" keeps its full name and the result does not
    // become empty.
    return dot <= 0 ? name : name.left(dot);
}

const char* kNoteHead = "<head><meta name=\"qrichtext\" content=\"1\" /><meta charset=\"utf-8\" /></head>";

}  // namespace

// Puts "<html>" alone on the first line, the mark by which the folder search, for one, knows a
// rich-text note. Each line of the text becomes a paragraph of its own.
QByteArray TextToHtmlNote(const QByteArray& text) {
    QString lines = DecodeText(text);
    // The pair goes first; replacing single \r before it would turn each Windows line end into two
    // breaks.
    lines.replace(u"\r\n"_qs, u"\n"_qs).replace(u'\r', u'\n');
    // A final line end closes the last line and starts no new one: "a\n" gives one paragraph,
    // "a\n\n" gives two, the second empty.
    if (lines.endsWith(u'\n')) lines.chop(1);
    QByteArray out = "<html>\n";
    out += kNoteHead;
    out += "\n<body>\n";
    for (const QString& line : lines.split(u'\n')) {
        const QString escaped = line.toHtmlEscaped();
        // An empty line gets a line break inside its paragraph, so that it still shows as a blank
        // line.
        out += escaped.isEmpty() ? QByteArray("<p><br /></p>") : "<p>" + escaped.toUtf8() + "</p>";
        out += '\n';
    }
    out += "</body>\n</html>\n";
    return out;
}

// Rewrites the opening tag as a bare "<html>" line. Whatever stands before the tag, such as a
// doctype, is dropped, and so are its attributes. A file without the tag is wrapped whole. One
// line break after the tag is removed, since the new first line brings its own.
QByteArray HtmlFileToNote(const QByteArray& html) {
    QString text = DecodeText(html);
    static const QRegularExpression openTag(u"<html(\\s[^>]*)?>"_qs, QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = openTag.match(text);
    if (!m.hasMatch()) return "<html>\n" + text.toUtf8() + "\n</html>\n";
    QString rest = text.mid(m.capturedEnd());
    if (rest.startsWith(u"\r\n"_qs)) rest.remove(0, 2);
    else if (rest.startsWith(u'\n')) rest.remove(0, 1);
    return "<html>\n" + rest.toUtf8();
}

// The result always has exactly rows by cols cells, whatever the size of the CSV. ImportNoteFile
// catches the rtl::Exception a conversion may throw.
QByteArray CsvToGridNote(const QByteArray& csv, int rows, int cols) {
    grid::TGridData loaded(cols, rows);
    grid::TGridCsvReader::Read(std::string_view(csv.constData(), csv.size()), loaded, 1, 1, true);
    // The preferred size cuts whatever the CSV holds beyond it.
    loaded.SetRowCount(rows);
    loaded.SetColCount(cols);
    const std::vector<rtl::Byte> bytes = grid::TGridStreamWriter::Write(loaded);
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

// Lets the reader's exception pass for content that is no grid; ExportNoteFile turns it into its
// error text.
QByteArray GridNoteToCsv(const QByteArray& gridStream) {
    grid::TGridData data;
    grid::TGridStreamReader(reinterpret_cast<const rtl::Byte*>(gridStream.constData()),
                            static_cast<std::size_t>(gridStream.size()))
        .Read(data);
    return QByteArray::fromStdString(grid::TGridCsvWriter::Write(data, false));
}

QString TImportExportCommands::ExportFileFilter(bool textNote) {
    return textNote ? QStringLiteral("HTML Files (*.html *.htm);;Text Files (*.txt)") : QStringLiteral("CSV Files (*.csv)");
}

QString TImportExportCommands::WithExportExtension(const QString& file, bool textNote, const QString& chosenFilter) {
    if (file.isEmpty() || !QFileInfo(file).suffix().isEmpty()) return file;
    // The choice hangs on the first word of the filter text, so it must agree with
    // ExportFileFilter: "report" with "Text Files (*.txt)" becomes "report.txt", and any other
    // filter gives "report.html".
    const QString ext = !textNote                                        ? QStringLiteral(".csv")
                        : chosenFilter.startsWith(QLatin1String("Text")) ? QStringLiteral(".txt")
                                                                         : QStringLiteral(".html");
    return file + ext;
}

bool TImportExportCommands::ImportNotesEnabled(int folderKind) { return folderKind == kindNoteFolder; }

bool TImportExportCommands::ExportNotesEnabled(int childCount, int listSelectionCount) {
    return childCount > 0 || listSelectionCount > 0;
}

TImportExportCommands::TExportSource TImportExportCommands::ExportNotesSource(int folderKind, int listSelectionCount,
                                                                             bool windowActive, bool activeShowsNote) {
    // Several selected items always win over the active window. A single one counts only while no
    // window is active, as the user is otherwise taken to mean the note in front. A selection that
    // wins outside a note folder gives Nothing and does not fall back to the active note.
    if (listSelectionCount > 1 || (listSelectionCount == 1 && !windowActive))
        return folderKind == kindNoteFolder ? TExportSource::SelectedNotes : TExportSource::Nothing;
    return windowActive && activeShowsNote ? TExportSource::ActiveNote : TExportSource::Nothing;
}

bool TImportExportCommands::ListExportNotesEnabled(int folderKind, bool itemSelected) {
    return folderKind == kindNoteFolder && itemSelected;
}

int TImportExportCommands::ImportNotes(const TActualFolder& folder) {
    const QStringList files = FView.AskImportFiles(LastFolder);
    if (files.isEmpty()) return 0;
    LastFolder = IncludeTrailingPathDelimiter(QFileInfo(files.first()).absolutePath());
    FRenamedCount = 0;
    int imported = 0;
    for (const QString& file : files) {
        // The first file that is refused or fails ends the whole import. Files stored before it
        // stay, which is why the list is refreshed and the rename notice shown in that case too.
        if (!ImportNoteFile(file, folder.Location, folder.FolderPassword)) break;
        ++imported;
    }
    FView.RefreshNoteList();
    if (FRenamedCount > 0) FPrompter.Warn(QString::fromLatin1(kNotesRenamed));
    return imported;
}

bool TImportExportCommands::ImportNoteFile(const QString& fileName, const QString& targetFolder,
                                           const QString& password) {
    const QString ext = ExtensionOf(fileName).toLower();
    enum { Text, Csv, Html } kind;
    if (ext == u".txt"_qs) kind = Text;
    else if (ext == u".csv"_qs) kind = Csv;
    else if (ext.startsWith(u".htm"_qs)) kind = Html;
    else return false;

    // Cut to the limit before the checks, so validity and existence are tested for the title that
    // will really be used.
    const QString title = WithoutExtension(QFileInfo(fileName).fileName()).left(kMaxImportTitle);
    // The names New and Rename refuse are no titles for imported notes either:
    // such a note is saved under a substitute name and counted as renamed.
    const bool validTitle = NameIsValid(title);
    // An empty target tells SaveUnique to go straight to a substitute name.
    QString target = validTitle ? NoteFileName(targetFolder, title) : QString();
    if (validTitle && EntryExists(target)) {
        const TImportOverwrite answer = FView.AskImportOverwrite(
            QFileInfo(fileName).fileName() + u" already exists, do you want to overwrite it?\r\n(Click Retry to auto-rename it)"_qs);
        if (answer == TImportOverwrite::No) return false;
        // Retry appends the first free number: with "Plan" and "Plan1" present the note becomes
        // "Plan2". This does not count as renamed, because the user asked for it.
        if (answer == TImportOverwrite::Retry)
            for (int n = 1; EntryExists(target); ++n) target = NoteFileName(targetFolder, title + QString::number(n));
    }
    QByteArray source;
    if (!ReadWholeFile(fileName, source)) {
        FPrompter.Warn(u"The file "_qs + fileName + u" could not be read."_qs);
        return false;
    }
    QByteArray plain;
    try {
        plain = kind == Text  ? TextToHtmlNote(source)
                : kind == Csv ? CsvToGridNote(source, AppPrefs.gridr, AppPrefs.gridc)
                              : HtmlFileToNote(source);
    } catch (const rtl::Exception& e) {
        FPrompter.Warn(u"The file "_qs + fileName + u" could not be imported: "_qs + QString::fromStdString(e.what()));
        return false;
    }
    QByteArray cipher;
    // Conversion and encryption are complete before SaveUnique touches the disk, so a failure in
    // either leaves an existing note as it was.
    const bool encrypted = EncryptToBytes(plain, password, cipher);
    Wipe(plain);
    Wipe(source);
    return encrypted && SaveUnique(target, targetFolder, cipher);
}

// Falls back to "Untitled", "Untitled 1", "Untitled 2" and so on, taking the first free one, when
// the wanted name is empty, too long or cannot be written. The limit is in UTF-8 bytes, as Linux
// file systems commonly count: 90 characters of three bytes each make 270 and are too many.
// FRenamedCount lets ImportNotes tell the user once, after the last file.
bool TImportExportCommands::SaveUnique(const QString& fileName, const QString& targetFolder,
                                       const QByteArray& cipher) {
    if (!fileName.isEmpty() && QFileInfo(fileName).fileName().toUtf8().size() <= 255 &&
        WriteFileSafely(fileName, cipher, true))
        return true;
    ++FRenamedCount;
    const QString folder = IncludeTrailingPathDelimiter(targetFolder);
    QString target = NoteFileName(folder, u"Untitled"_qs);
    for (int n = 1; EntryExists(target); ++n) target = NoteFileName(folder, u"Untitled "_qs + QString::number(n));
    return WriteFileSafely(target, cipher, false);
}

// Returns the path really written, which for a spreadsheet differs from target, or an empty string
// with error filled in. The format matters for rich text alone.
QString TImportExportCommands::ExportNoteFile(const QString& noteFile, const QString& password, const QString& target,
                                              int format, QString& error) {
    QByteArray plain;
    if (ReadNoteFile(noteFile, password, plain) != TNoteReadResult::Ok) {
        error = u"The Note could not be read or decrypted."_qs;
        return QString();
    }
    QString written = target;
    QByteArray out;
    if (IsRichTextContent(plain)) {
        out = format == exportHtml ? plain : FView.HtmlToText(QString::fromUtf8(plain)).toUtf8();
    } else {
        // A grid cannot become HTML or text, so "Budget.html" is written as "Budget.csv". The last
        // dot of the path is taken as the start of the extension, so target must have one; both
        // callers see to that.
        written = WithoutExtension(target) + u".csv"_qs;
        try {
            out = GridNoteToCsv(plain);
        } catch (const rtl::Exception& e) {
            error = u"The spreadsheet could not be read: "_qs + QString::fromStdString(e.what());
            Wipe(plain);
            return QString();
        }
    }
    Wipe(plain);
    const bool ok = WriteFileSafely(written, out, true, &error);
    Wipe(out);
    return ok ? written : QString();
}

int TImportExportCommands::ExportSelected(const TActualFolder& folder, const QStringList& titles) {
    const QString target = FView.AskExportFolder(LastFolder);
    if (target.isEmpty()) return 0;
    const int format = FView.AskExportFormat(LastExportFormat);
    // A negative format means cancelled. The folder and format are remembered only once both
    // dialogs have been answered.
    if (format < 0) return 0;
    LastExportFormat = format;
    LastFolder = IncludeTrailingPathDelimiter(target);
    const QString ext = format == exportHtml ? u".html"_qs : u".txt"_qs;
    bool overwriteAll = false;
    int written = 0;
    for (const QString& title : titles) {
        const QString source = NoteFileName(folder.Location, title);
        const QString file = JoinPath(LastFolder, title + ext);
        // Cancel ends the loop but keeps the notes already written, and Skip passes over this one.
        // A plain overwrite leaves overwriteAll false, so the next existing file brings the
        // question again.
        if (EntryExists(file) && !overwriteAll) {
            const TOverwriteChoice choice = FView.AskExportOverwrite(title, titles.size() > 1);
            if (choice == TOverwriteChoice::Cancel) break;
            if (choice == TOverwriteChoice::Skip) continue;
            overwriteAll = choice == TOverwriteChoice::OverwriteAll;
        }
        // Must come before the export, which takes the content from the note file and not from a
        // window. When it answers false, this note is left out and the rest go on.
        if (!FView.SaveNoteWindow(source)) continue;
        QString error;
        // Unlike the import, a failed note is reported and the loop continues.
        if (ExportNoteFile(source, folder.FolderPassword, file, format, error).isEmpty()) {
            FPrompter.Warn(title + u": "_qs + error);
            continue;
        }
        ++written;
    }
    return written;
}

bool TImportExportCommands::ExportOne(const QString& noteFile, const QString& title, const QString& password) {
    if (!FView.SaveNoteWindow(noteFile)) return false;
    QString file = FView.AskExportFile(JoinPath(LastFolder, title));
    if (file.isEmpty()) return false;
    LastFolder = IncludeTrailingPathDelimiter(QFileInfo(file).absolutePath());
    const QString ext = ExtensionOf(file).toLower();
    // Everything but ".txt" is written as HTML, including a name without an extension, which gets
    // ".html" next. That must happen before the existence check, so that the check sees the
    // completed name.
    const int format = ext == u".txt"_qs ? exportText : exportHtml;
    if (ext.isEmpty()) file += u".html"_qs;
    if (EntryExists(file) &&
        !FPrompter.Confirm(QStringLiteral("Do you want to overwrite the file %1?").arg(QFileInfo(file).fileName())))
        return false;
    QString error;
    if (ExportNoteFile(noteFile, password, file, format, error).isEmpty()) {
        FPrompter.Warn(error);
        return false;
    }
    return true;
}

}  // namespace notebook
