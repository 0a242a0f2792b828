#pragma once
// The notebook's text search helpers: the word separators, replacing every
// occurrence of a text without searching what a replacement inserted, finding
// text in the plain text of a rich-text note with the find dialog's options,
// finding and replacing text in the data cells of a spreadsheet (on screen
// through ISearchGrid, or stored as a grid stream), and finding text in the
// visible part of a rich-text note's stored HTML.
//
// Row 0 and column 0 of a spreadsheet are its fixed header cells: they are
// never searched or changed. Case-insensitive matching lowers one UTF-16 code
// unit at a time, so a position in the lowered text is the same position in
// the text itself. An empty search text finds nothing and replaces nothing.

#include <QString>
#include <QStringList>

#include <vector>

#include "platform/rtl/Classes.h"

namespace grid {
class TGridData;
}

namespace notebook {

// One of the 37 characters that end a word (space, punctuation, brackets, the
// en dash, the apostrophe, U+0002, U+0004, U+0008 and the no-break space).
// Letters, digits, tab, CR and LF are not separators.
bool IsWordSeparator(QChar ch);

// The text lowered code unit by code unit (its length never changes).
QString LowerCaseKeepingPositions(const QString& text);

// Text with each occurrence of Find, taken left to right without overlap,
// replaced by Replace; what a replacement inserts is never searched again
// ("banana", "a" -> "aa" gives "baanaanaa"). Without MatchCase, Find must be
// lower case already and is looked for in the lower-case form of Text.
QString ReplaceAll(const QString& Find, const QString& Replace, const QString& Text, bool MatchCase);

// The find dialog's options for a rich-text note.
struct TFindOptions {
    bool MatchCase = false;
    bool WholeWord = false;
    bool Backwards = false;
};

// Finding in the plain text of a note, where "\n" ends a paragraph. A whole
// word needs a separator or a paragraph end (or the text's own end) on both
// sides. Forwards: the first match starting at or after from; backwards: the
// last match starting before from. -1 when there is none.
int FindInPlainText(const QString& text, const QString& what, int from, const TFindOptions& options);
// What the find dialog tells when there is no further match.
QString NotFoundText(const QString& what);
// Every match, left to right, none overlapping the one before (replace-all).
std::vector<int> FindAllInPlainText(const QString& text, const QString& what, const TFindOptions& options);

// The spreadsheet as search and replace see it: grid coordinates (fixed row
// and column included) and a current cell.
class ISearchGrid {
public:
    virtual ~ISearchGrid() = default;
    virtual int ColCount() const = 0;
    virtual int RowCount() const = 0;
    virtual QString Cells(int col, int row) const = 0;
    virtual void SetCells(int col, int row, const QString& text) = 0;
    virtual int Col() const = 0;
    virtual int Row() const = 0;
    // Makes (col, row) the current cell (and shows it, on screen).
    virtual void SetCurrentCell(int col, int row) = 0;
};

// A grid's data as an ISearchGrid; the current cell starts at (1, 1).
// The caller keeps the data alive.
class TGridDataSearch : public ISearchGrid {
public:
    explicit TGridDataSearch(grid::TGridData& data) : FData(data) {}
    int ColCount() const override;
    int RowCount() const override;
    QString Cells(int col, int row) const override;
    void SetCells(int col, int row, const QString& text) override;
    int Col() const override { return FCol; }
    int Row() const override { return FRow; }
    void SetCurrentCell(int col, int row) override {
        FCol = col;
        FRow = row;
    }

private:
    grid::TGridData& FData;
    int FCol = 1;
    int FRow = 1;
};

// Replaces Find by Replace (through ReplaceAll) in the current cell, or with
// All in every data cell that contains Find. Always false.
bool ReplaceInGrid(QString Find, const QString& Replace, bool MatchCase, bool All, ISearchGrid& Grid);

// Finds the next (or, Backwards, the previous) data cell whose text contains
// Text (trimmed), starting after the current cell, or from column 0 of the
// current row when FromStart; makes it the current cell. False, the current
// cell unchanged, when the scan reaches the grid's end (or its start).
bool FindInGrid(const QString& Text, bool MatchCase, bool Backwards, bool FromStart, ISearchGrid& Grid);

// Whether a stored spreadsheet has a data cell holding Text. The stream is
// read from its start; one the grid reader refuses raises grid::EGridStreamError.
bool FindInGridStream(bool MatchCase, const QString& Text, rtl::TStream& Stream);

// Whether the visible text of a rich-text note holds Text. Lines are the
// note's stored HTML lines; the last, the second and the first line (the
// closing line, the head and "<html>") are removed from the caller's list
// first. A match inside a tag (its nearest "<" or ">" to the left is a "<")
// does not count; with WholeWord, the characters on both sides must be
// separators, where the ends of the text count as such.
bool FindInHtmlText(const QString& Text, bool MatchCase, bool WholeWord, QStringList& Lines);

}  // namespace notebook
