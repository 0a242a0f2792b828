/*
 * Searches and replaces text in notes, spreadsheet cells and stored HTML. When case is ignored,
 * the text is lowered with its length kept, so positions found in the lowered copy are used
 * directly on the original. FindInGridStream wraps freshly read data in a TGridDataSearch to reuse
 * FindInGrid. ReplaceAll and CellHolds lower just the text they search, so their callers must hand
 * over the search text already lowered.
 */
#include "notebook/logic/TextSearch.h"

#include <algorithm>
#include <iterator>

#include "platform/grid/GridData.h"
#include "platform/grid/GridStream.h"
#include "platform/rtl/SysUtils.h"

namespace notebook {

namespace {

constexpr char16_t kSeparators[] = u" !\u00a1><?\u00bf,;.:-_()[]{}\"%&*=+|\\/#@~\u2013'\u0002\u0004\u0008\u00a0";
static_assert(std::size(kSeparators) - 1 == 37, "a word ends at one of 37 characters");

QString DelphiTrim(const QString& s) {
    const rtl::String t = rtl::Trim(std::u16string_view(reinterpret_cast<const char16_t*>(s.utf16()),
                                                        static_cast<std::size_t>(s.size())));
    return QString::fromStdU16String(t);
}

// In a note's plain text a paragraph ends where a word may end too.
bool EndsWordInText(QChar ch) {
    return IsWordSeparator(ch) || ch == u'\n' || ch == QChar::ParagraphSeparator || ch == QChar::LineSeparator;
}

// For "cat" in "a cat, b", at is 2 and after is 5: the space at 1 and the comma at 5 both end a
// word, so the match counts.
bool WholeWordAt(const QString& text, qsizetype at, qsizetype length) {
    const qsizetype after = at + length;
    return (at == 0 || EndsWordInText(text[at - 1])) && (after >= text.size() || EndsWordInText(text[after]));
}

// The text and the searched text as matching compares them.
struct TMatchTexts {
    QString Text;
    QString What;
    TMatchTexts(const QString& text, const QString& what, bool matchCase)
        : Text(matchCase ? text : LowerCaseKeepingPositions(text)),
          What(matchCase ? what : LowerCaseKeepingPositions(what)) {}
};

// Case-insensitive containment in the same lowering as the rest of the module.
bool CellHolds(const QString& cell, const QString& text, bool matchCase) {
    // The caller lowers text when matchCase is false, once for a whole scan instead of for each
    // cell.
    return (matchCase ? cell : LowerCaseKeepingPositions(cell)).contains(text);
}

}  // namespace

bool IsWordSeparator(QChar ch) {
    for (char16_t s : std::u16string_view(kSeparators))
        if (ch.unicode() == s) return true;
    return false;
}

QString LowerCaseKeepingPositions(const QString& text) {
    QString out = text;
    // QString::toLower can change the length of a text, which would shift the positions. A
    // surrogate is half a character and stays as it is, so letters outside the basic plane match
    // only in the same case.
    for (QChar& ch : out)
        if (!ch.isSurrogate()) ch = ch.toLower();
    return out;
}

QString ReplaceAll(const QString& Find, const QString& Replace, const QString& Text, bool MatchCase) {
    if (Find.isEmpty()) return Text;
    const QString searched = MatchCase ? Text : LowerCaseKeepingPositions(Text);
    QString result;
    qsizetype done = 0;  // Text before this is settled: copied or replaced
    // The search resumes in searched, not in result, so inserted text stays unseen. "Banana" with
    // "an" -> "x": the matches at 1 and 3 move done to 3 and 5, and the tail "a" makes "Bxxa".
    for (qsizetype at = searched.indexOf(Find); at >= 0; at = searched.indexOf(Find, done)) {
        result += QStringView(Text).mid(done, at - done);
        result += Replace;
        done = at + Find.size();
    }
    if (done == 0) return Text;
    result += QStringView(Text).mid(done);
    return result;
}

int FindInPlainText(const QString& text, const QString& what, int from, const TFindOptions& options) {
    if (what.isEmpty()) return -1;
    const TMatchTexts m(text, what, options.MatchCase);
    if (!options.Backwards) {
        // A negative from would count from the end in indexOf, hence the floor of 0. After a match
        // that is not a whole word the scan moves on by one unit only, since the next candidate
        // may overlap it.
        for (qsizetype at = m.Text.indexOf(m.What, std::max(from, 0)); at >= 0; at = m.Text.indexOf(m.What, at + 1))
            if (!options.WholeWord || WholeWordAt(m.Text, at, m.What.size())) return static_cast<int>(at);
        return -1;
    }
    // lastIndexOf counts a negative start from the end: stop before that.
    for (qsizetype start = std::min<qsizetype>(from, m.Text.size()) - 1; start >= 0;) {
        const qsizetype at = m.Text.lastIndexOf(m.What, start);
        if (at < 0) break;
        if (!options.WholeWord || WholeWordAt(m.Text, at, m.What.size())) return static_cast<int>(at);
        start = at - 1;
    }
    return -1;
}

std::vector<int> FindAllInPlainText(const QString& text, const QString& what, const TFindOptions& options) {
    std::vector<int> found;
    if (what.isEmpty()) return found;
    const TMatchTexts m(text, what, options.MatchCase);
    // A rejected match is stepped past by one unit, an accepted one by its whole length: "aa" in
    // "aaaa" gives 0 and 2, not 1. The positions refer to the unchanged text.
    for (qsizetype at = m.Text.indexOf(m.What); at >= 0;) {
        if (options.WholeWord && !WholeWordAt(m.Text, at, m.What.size())) {
            at = m.Text.indexOf(m.What, at + 1);
            continue;
        }
        found.push_back(static_cast<int>(at));
        at = m.Text.indexOf(m.What, at + m.What.size());
    }
    return found;
}

int TGridDataSearch::ColCount() const { return FData.ColCount(); }

int TGridDataSearch::RowCount() const { return FData.RowCount(); }

QString TGridDataSearch::Cells(int col, int row) const { return QString::fromStdU16String(FData.Cells(col, row)); }

void TGridDataSearch::SetCells(int col, int row, const QString& text) { FData.SetCells(col, row, text.toStdU16String()); }

// Find is taken as it stands, without the trimming FindInGrid does, so spaces at its ends must
// match too.
bool ReplaceInGrid(QString Find, const QString& Replace, bool MatchCase, bool All, ISearchGrid& Grid) {
    if (!MatchCase) Find = LowerCaseKeepingPositions(Find);
    if (Find.isEmpty()) return false;
    const auto replaceIn = [&](int col, int row) {
        const QString text = Grid.Cells(col, row);
        if (!CellHolds(text, Find, MatchCase)) return;
        Grid.SetCells(col, row, ReplaceAll(Find, Replace, text, MatchCase));
    };
    if (!All) {
        // The header cells are never changed, even when one is current.
        if (Grid.Col() >= 1 && Grid.Row() >= 1 && Grid.Col() < Grid.ColCount() && Grid.Row() < Grid.RowCount())
            replaceIn(Grid.Col(), Grid.Row());
        return false;
    }
    for (int row = 1; row < Grid.RowCount(); ++row)
        for (int col = 1; col < Grid.ColCount(); ++col) replaceIn(col, row);
    return false;
}

bool FindInGrid(const QString& Text, bool MatchCase, bool Backwards, bool FromStart, ISearchGrid& Grid) {
    QString text = DelphiTrim(Text);
    if (!MatchCase) text = LowerCaseKeepingPositions(text);
    if (text.isEmpty()) return false;
    const int lastCol = Grid.ColCount() - 1;
    const int lastRow = Grid.RowCount() - 1;
    int col = FromStart ? 0 : Grid.Col();
    // A current row in the header counts as row 1. The inner max keeps clamp's upper bound from
    // falling below its lower one when the grid has only a header row.
    int row = std::clamp(Grid.Row(), 1, std::max(lastRow, 1));
    const auto found = [&](int c, int r) {
        if (!CellHolds(Grid.Cells(c, r), text, MatchCase)) return false;
        Grid.SetCurrentCell(c, r);
        return true;
    };
    if (!Backwards) {
        // The scan starts one cell after the current one and does not wrap. With 4 columns and 3
        // rows, (3, 1) goes on at (1, 2), while (3, 2) is the last cell and gives false.
        if (col >= lastCol) {
            if (row >= lastRow) return false;
            col = 1;
            ++row;
        } else {
            col = std::max(col + 1, 1);
        }
        for (int r = row; r <= lastRow; ++r)
            for (int c = r == row ? col : 1; c <= lastCol; ++c)
                if (found(c, r)) return true;
        return false;
    }
    if (col <= 1) {
        if (row <= 1) return false;
        col = lastCol;
        --row;
    } else {
        col = std::min(col - 1, lastCol);
    }
    for (int r = row; r >= 1; --r)
        for (int c = r == row ? col : lastCol; c >= 1; --c)
            if (found(c, r)) return true;
    return false;
}

bool FindInGridStream(bool MatchCase, const QString& Text, rtl::TStream& Stream) {
    Stream.SetPosition(0);
    grid::TGridData data;
    grid::TGridStreamReader::Read(Stream, data);
    TGridDataSearch search(data);
    search.SetCurrentCell(0, 1);
    return FindInGrid(Text, MatchCase, false, true, search);
}

// The lines are removed from the highest index down, so a removal does not shift those still to
// go: of five lines, 4, 1 and 0 go and the old 2 and 3 stay. The caller's list is shortened even
// when Text is empty.
bool FindInHtmlText(const QString& Text, bool MatchCase, bool WholeWord, QStringList& Lines) {
    // The closing line, the head line and "<html>" hold nothing visible.
    for (int line : {static_cast<int>(Lines.size()) - 1, 1, 0})
        if (line >= 0 && line < Lines.size()) Lines.removeAt(line);
    if (Text.isEmpty()) return false;
    const TMatchTexts m(Lines.join(u"\r\n"_qs), Text, MatchCase);
    // The nearest "<" or ">" left of each occurrence is tracked while moving
    // right, so every character is looked at once however many occurrences
    // a long tag (a picture's data) holds.
    QChar lastAngle;
    qsizetype scanned = 0;
    for (qsizetype at = m.Text.indexOf(m.What); at >= 0; at = m.Text.indexOf(m.What, at + m.What.size())) {
        for (; scanned < at; ++scanned)
            if (m.Text[scanned] == u'<' || m.Text[scanned] == u'>') lastAngle = m.Text[scanned];
        // Searching "b" in "<b>bold</b>": the match at 1 has "<" before it and is skipped, the one
        // at 3 has ">" and counts. Before the first angle bracket lastAngle is null, which counts
        // as visible text.
        if (lastAngle == u'<') continue;  // inside a tag
        if (!WholeWord) return true;
        const qsizetype after = at + m.What.size();
        if ((at == 0 || IsWordSeparator(m.Text[at - 1])) && (after >= m.Text.size() || IsWordSeparator(m.Text[after])))
            return true;
    }
    return false;
}

QString NotFoundText(const QString& what) { return QStringLiteral("Cannot find \"%1\".").arg(what); }

}  // namespace notebook
