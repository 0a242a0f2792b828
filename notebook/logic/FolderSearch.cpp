/*
 * Finds the notes of one folder whose readable content holds a text. Init comes first, because
 * Find works on the location, password and titles it stored. For each title Find decrypts the note
 * file into a buffer, passes that to NoteContainsText and wipes it before the next note.
 * NoteContainsText tells rich text from a grid by the first line and hands ContainsText plain
 * strings. FTitles and FFiles grow in step, so one index serves both.
 */
#include "notebook/logic/FolderSearch.h"

#include <QFileInfo>
#include <QRegularExpression>

#include "notebook/logic/NoteFile.h"
#include "notebook/logic/NoteTree.h"
#include "notebook/logic/SafeFiles.h"
#include "notebook/logic/SharedRoutines.h"
#include "platform/grid/GridStream.h"

namespace notebook {

bool FolderSearchEnabled(int folderKind, int noteCount) { return folderKind == kindNoteFolder && noteCount > 0; }

namespace {

// Takes a reference without its & and ;, so "#65" and "#x41" both give "A". A null result means
// not decodable: an unknown name, zero, an overflowing number or one above 0x10FFFF, the last
// Unicode code point.
QString DecodeReference(const QString& name) {
    if (name.startsWith(u'#')) {
        bool ok = false;
        const uint code = name.startsWith(u"#x"_qs, Qt::CaseInsensitive) ? name.mid(2).toUInt(&ok, 16)
                                                                           : name.mid(1).toUInt(&ok, 10);
        if (ok && code > 0 && code <= 0x10FFFF) return QString::fromUcs4(reinterpret_cast<const char32_t*>(&code), 1);
        return QString();
    }
    static const QHash<QString, QString> named = {{u"lt"_qs, u"<"_qs},   {u"gt"_qs, u">"_qs},
                                                  {u"amp"_qs, u"&"_qs},  {u"quot"_qs, u"\""_qs},
                                                  {u"apos"_qs, u"'"_qs}, {u"nbsp"_qs, QString(QChar(0xA0))}};
    return named.value(name);
}

bool IsWordChar(QChar c) { return c.isLetterOrNumber() || c == u'_'; }

bool ContainsText(const QString& haystack, const QString& text, bool matchCase, bool wholeWord) {
    const Qt::CaseSensitivity cs = matchCase ? Qt::CaseSensitive : Qt::CaseInsensitive;
    // A hit that fails the whole-word test does not end the search: "art" in "start art" is
    // refused at 2, after a letter, and found at 6. Stepping by one character also tries hits
    // overlapping a refused one.
    for (qsizetype at = haystack.indexOf(text, 0, cs); at >= 0; at = haystack.indexOf(text, at + 1, cs)) {
        if (!wholeWord) return true;
        const qsizetype end = at + text.size();
        if ((at == 0 || !IsWordChar(haystack[at - 1])) && (end >= haystack.size() || !IsWordChar(haystack[end])))
            return true;
    }
    return false;
}

}  // namespace

QString HtmlVisibleText(const QByteArray& html) {
    QString s = QString::fromUtf8(html);
    // These go with their content, which stripping tags alone would leave behind as text. The \1
    // ends a script at its own closing tag, and the lazy .*? keeps the text between two comments.
    static const QRegularExpression dropped(u"<head\\b.*?</head\\s*>|<!--.*?-->|<(script|style)\\b.*?</\\1\\s*>"_qs,
                                            QRegularExpression::CaseInsensitiveOption |
                                                QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression breaks(u"<(br|/p|/div|/li|/tr|/h[1-6])\\b[^>]*>"_qs,
                                           QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression tags(u"<[^>]*>"_qs);
    static const QRegularExpression refs(u"&(#[0-9]+|#[xX][0-9a-fA-F]+|[a-zA-Z]+);"_qs);
    s.remove(dropped);
    // Line breaks in HTML source are mere white space, so they must go before the next step
    // inserts the real ones.
    s.replace(u'\r', u' ').replace(u'\n', u' ');
    s.replace(breaks, u"\n"_qs);
    s.remove(tags);
    QString out;
    qsizetype last = 0;
    for (auto it = refs.globalMatch(s); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out += QStringView(s).mid(last, m.capturedStart() - last);
        const QString decoded = DecodeReference(m.captured(1));
        // Decoding after the tags are gone keeps "&lt;b&gt;" as literal text. As decoded output is
        // not scanned again, "&amp;lt;" gives "&lt;". An undecodable reference stays as written.
        out += decoded.isNull() ? m.captured(0) : decoded;
        last = m.capturedEnd();
    }
    out += QStringView(s).mid(last);
    return out;
}

bool NoteContainsText(const QByteArray& plain, const QString& text, bool matchCase, bool wholeWord) {
    if (text.trimmed().isEmpty() || plain.isEmpty()) return false;
    const char* p = plain.constData();
    SkipUtf8ByteOrderMark(p, p + plain.size());
    const qsizetype skipped = p - plain.constData();
    const qsizetype lineEnd = plain.indexOf('\n', skipped);
    // A length of -1 takes the whole rest when the note has no line feed.
    QByteArray first = plain.mid(skipped, lineEnd < 0 ? -1 : lineEnd - skipped);
    if (first.endsWith('\r')) first.chop(1);
    if (first == "<html>") return ContainsText(HtmlVisibleText(plain.mid(skipped)), text, matchCase, wholeWord);
    try {
        grid::TGridData data;
        grid::TGridStreamReader(reinterpret_cast<const rtl::Byte*>(plain.constData()),
                                static_cast<std::size_t>(plain.size()))
            .Read(data);
        for (const auto& [key, cell] : data.CellMap())
            if (ContainsText(QString::fromStdU16String(cell.Text), text, matchCase, false)) return true;
    } catch (const rtl::Exception&) {
        // Neither rich text nor a readable grid: nothing to find.
    }
    return false;
}

void TFolderSearch::Init(const TActualFolder& folder, const QStringList& titles) {
    FTitles.clear();
    FFiles.clear();
    FDocuments = titles;
    FLocation = folder.Location;
    FPassword = folder.FolderPassword;
    FCaption = u"Search in "_qs + NotebookRelativePath(FLocation);
}

TFolderSearchResult TFolderSearch::Find(const QString& text, bool matchCase, bool wholeWord) {
    const QString wanted = text.trimmed();
    if (wanted.isEmpty()) return TFolderSearchResult::Blank;
    FTitles.clear();
    FFiles.clear();
    FUnreadable = 0;
    TProgressScope progress(FProgress, FCaption, static_cast<int>(FDocuments.size()) - 1);
    for (qsizetype i = 0; i < FDocuments.size(); ++i) {
        // Asked before the note is read, so a cancel comes while no decrypted content is held.
        if (!FProgress.StepProgress(static_cast<int>(i))) return TFolderSearchResult::Cancelled;
        const QString file = NoteFileName(FLocation, FDocuments[i]);
        QByteArray plain;
        const TNoteReadResult read = ReadNoteFile(file, FPassword, plain);
        if (read == TNoteReadResult::Unreadable) ++FUnreadable;
        if (read == TNoteReadResult::Ok && NoteContainsText(plain, wanted, matchCase, wholeWord)) {
            FTitles << FDocuments[i];
            FFiles << file;
        }
        Wipe(plain);
    }
    return TFolderSearchResult::Finished;
}

QString TFolderSearch::OpenableResult(int index) const {
    // The file may have gone since the search, so it is looked up again.
    if (index < 0 || index >= FFiles.size() || !QFileInfo::exists(FFiles[index])) return QString();
    return FFiles[index];
}

}  // namespace notebook
