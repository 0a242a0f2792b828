// Text search in notes: separators, replace-all that never rescans what it
// inserted, find in a note's plain text, find and replace in grid cells with
// their stepping and boundaries, and find in a note's stored HTML.
#include "notebook/logic/TextSearch.h"

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "platform/grid/GridData.h"
#include "platform/grid/GridStream.h"

using namespace notebook;

namespace {

// A 5 x 4 grid: data cells are columns 1..4 of rows 1..3.
grid::TGridData SmallGrid(std::initializer_list<std::tuple<int, int, const char16_t*>> cells) {
    // Each tuple is column, row, text, the order SetCells takes them in, so {2, 1, u"Total"} lands
    // in column 2 of row 1. The constructor also takes columns first.
    grid::TGridData g(5, 4);
    for (const auto& [col, row, text] : cells) g.SetCells(col, row, text);
    return g;
}

}  // namespace

TEST(Buscador, ExactlyTheThirtySevenSeparatorsEndAWord) {
    // The last four entries are easy to miss: the control characters U+0002, U+0004 and U+0008,
    // and the no-break space U+00A0. The dash before the apostrophe is the en dash U+2013, not a
    // second hyphen.
    const QString expected =
        u" !\u00a1><?\u00bf,;.:-_()[]{}\"%&*=+|\\/#@~\u2013'\u0002\u0004\u0008\u00a0"_qs;
    int count = 0;
    // The counter is an int because a char16_t can never exceed 0xFFFF: it would wrap to 0 and the
    // loop would not end.
    for (int u = 0; u <= 0xFFFF; ++u) {
        const bool separator = IsWordSeparator(QChar(static_cast<char16_t>(u)));
        EXPECT_EQ(separator, expected.contains(QChar(static_cast<char16_t>(u)))) << "U+" << std::hex << u;
        count += separator;
    }
    // The loop compares two sets with each other, so a character missing from both would go
    // unnoticed there. The fixed total catches that.
    EXPECT_EQ(count, 37);
    // Tab, CR and LF do not separate words here, so a search that ends words at line breaks has to
    // treat those itself. The em dash U+2014 is no separator either, unlike the en dash.
    for (QChar ch : u"aZ09\t\r\n\u00e9$^`\u2014"_qs) EXPECT_FALSE(IsWordSeparator(ch)) << int(ch.unicode());
}

TEST(Buscador, ReplaceAllNeverSearchesWhatItInserted) {
    struct Case { const char16_t* find; const char16_t* replace; const char16_t* text; bool matchCase; const char16_t* result; };
    // After each replacement the search goes on behind the inserted text. In "banana" with a to
    // aa, the matches at 1, 3 and 5 each become aa and give "baanaanaa"; looking again at the
    // inserted text would find a new a each time and never finish. When case is ignored, only the
    // matches change: "BAnAna" keeps its B, and the replacement goes in exactly as given.
    const Case cases[] = {
        {u"a", u"aa", u"banana", true, u"baanaanaa"},
        {u"-", u"+", u"a-b--c-", true, u"a+b++c+"},
        {u"ab", u"abab", u"abab", true, u"abababab"},
        {u"aa", u"a", u"aaaaa", true, u"aaa"},           // left to right, no overlap
        {u"a", u"", u"banana", true, u"bnn"},
        {u"a", u"aa", u"BAnAna", false, u"Baanaanaa"},    // found in the lower-case form
        {u"A", u"x", u"BAnAna", true, u"Bxnxna"},
        {u"x", u"y", u"banana", true, u"banana"},
        {u"", u"y", u"banana", true, u"banana"},           // an empty text replaces nothing
        {u"\u00e9", u"e", u"caf\u00c9 caf\u00e9", false, u"cafe cafe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString::fromUtf16(c.text).toStdString() + " / " + QString::fromUtf16(c.find).toStdString());
        EXPECT_EQ(ReplaceAll(QString::fromUtf16(c.find), QString::fromUtf16(c.replace), QString::fromUtf16(c.text),
                             c.matchCase),
                  QString::fromUtf16(c.result));
    }
}

TEST(Buscador, FindInPlainTextWholeWordCaseAndDirection) {
    // Here from is the index where the search starts, and at is the index of the match expected,
    // or -1 when there is none.
    struct Case { const char16_t* text; const char16_t* what; int from; bool matchCase, wholeWord, backwards; int at; };
    // A candidate that fails the whole-word test is passed over and the search goes on. In "party
    // art" the match at 1 lies inside a word, so 6 is the answer; in "party artist" the one at 6
    // is followed by an i, so nothing is left. The start counts forwards but not backwards: from 4
    // in "art art art" the forward search returns 4 itself, the backward search returns 0. A
    // backward search over the whole text therefore starts at its length, as 13 does for "art
    // party art".
    const Case cases[] = {
        // Whole words end at the separators, at paragraph ends and at the text's ends.
        {u"(art)", u"art", 0, false, true, false, 1},
        {u"art's", u"art", 0, false, true, false, 0},
        {u"party artist", u"art", 0, false, true, false, -1},
        {u"party art", u"art", 0, false, true, false, 6},
        {u"x\u2013art\u00a0y", u"art", 0, false, true, false, 2},
        {u"one\nart\ntwo", u"art", 0, false, true, false, 4},
        {u"art\tx", u"art", 0, false, true, false, -1},     // a tab joins words
        {u"party art", u"art", 0, false, false, false, 1},
        // Case.
        {u"Art art", u"art", 0, true, false, false, 4},
        {u"Art art", u"art", 0, false, false, false, 0},
        {u"ART", u"art", 0, true, false, false, -1},
        // Forwards from a position; backwards the last match starting before it.
        {u"art art art", u"art", 1, false, false, false, 4},
        {u"art art art", u"art", 4, false, false, false, 4},
        {u"art art art", u"art", 8, false, false, true, 4},
        {u"art art art", u"art", 4, false, false, true, 0},
        {u"art art art", u"art", 0, false, false, true, -1},
        {u"art party art", u"art", 13, false, true, true, 10},
        {u"art party", u"art", 9, false, true, true, 0},
        {u"anything", u"", 0, false, false, false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString::fromUtf16(c.text).toStdString() + " from " + std::to_string(c.from));
        // The braces fill the options by position: match case, whole word, backwards. Swapping two
        // of them would still compile, since all three are bool.
        EXPECT_EQ(FindInPlainText(QString::fromUtf16(c.text), QString::fromUtf16(c.what), c.from,
                                  {c.matchCase, c.wholeWord, c.backwards}),
                  c.at);
    }
}

TEST(Buscador, FindAllTakesMatchesLeftToRightWithoutOverlap) {
    EXPECT_EQ(FindAllInPlainText(u"banana"_qs, u"a"_qs, {}), (std::vector<int>{1, 3, 5}));
    EXPECT_EQ(FindAllInPlainText(u"aaaaa"_qs, u"aa"_qs, {}), (std::vector<int>{0, 2}));
    // In "artart art (art) party" the two matches in the first word touch each other and the one
    // in "party" has letters on both sides. Only 7, between blanks, and 12, between brackets,
    // remain.
    EXPECT_EQ(FindAllInPlainText(u"artart art (art) party"_qs, u"art"_qs, {false, true, false}),
              (std::vector<int>{7, 12}));
    EXPECT_EQ(FindAllInPlainText(u"Art ART art"_qs, u"ART"_qs, {true, false, false}), (std::vector<int>{4}));
}

TEST(Buscador, FindInGridStepsThroughDataCellsAndStopsAtBothEnds) {
    // Every data cell holds "x" except where a case says otherwise; the search
    // looks for "hit" (in any case, trimmed) and "x" to see the stepping.
    struct Case {
        // For a miss, foundCol and foundRow repeat the starting cell, because a search that finds
        // nothing must leave the current cell where it was.
        const char* what;
        int col, row;  // current cell
        bool backwards, fromStart;
        const char16_t* text;
        bool found;
        int foundCol, foundRow;
    };
    // Cells are taken row by row, columns 1 to 4 in each, so the cell after (4, 1) is (1, 2) and
    // the one before (1, 2) is (4, 1). The current cell itself is skipped, which lets a repeated
    // search move on; only a search from the start may return to an earlier cell of the row, as
    // (3, 2) does to (1, 2). Neither direction wraps around at the ends of the grid.
    const Case cases[] = {
        {"forward from the last cell", 4, 3, false, false, u"x", false, 4, 3},
        {"forward steps to the next cell", 1, 1, false, false, u"x", true, 2, 1},
        {"forward from the last column wraps to the next row", 4, 1, false, false, u"x", true, 1, 2},
        {"backward from the first cell", 1, 1, true, false, u"x", false, 1, 1},
        {"backward steps to the cell on the left", 3, 2, true, false, u"x", true, 2, 2},
        {"backward from column 1 goes to the row above", 1, 2, true, false, u"x", true, 4, 1},
        {"from start begins at column 1 of the current row", 3, 2, false, true, u"x", true, 1, 2},
        {"blanks around the text are ignored", 1, 1, false, false, u"  HIT \t", true, 3, 3},
        {"a match earlier in the grid is not found forwards", 4, 3, false, false, u"first", false, 4, 3},
        {"backwards finds it", 4, 3, true, false, u"first", true, 1, 1},
        {"header cells are never searched", 1, 1, false, false, u"header", false, 1, 1},
        {"an empty text finds nothing", 1, 1, false, false, u"  ", false, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        grid::TGridData g(5, 4);
        for (int row = 1; row < 4; ++row)
            for (int col = 1; col < 5; ++col) g.SetCells(col, row, u"x");
        // These texts replace some of the x cells. "first" lies only in the first data cell, so
        // direction decides whether it is found from (4, 3). "header" lies only in column 0 and
        // row 0, where a search must not look.
        g.SetCells(1, 1, u"x first");
        g.SetCells(3, 3, u"a Hit here");
        g.SetCells(0, 2, u"header");
        g.SetCells(2, 0, u"header");
        TGridDataSearch search(g);
        search.SetCurrentCell(c.col, c.row);
        EXPECT_EQ(FindInGrid(QString::fromUtf16(c.text), false, c.backwards, c.fromStart, search), c.found);
        // The search object carries the result: FindInGrid returns only whether there was a match,
        // and the cell is read from Col and Row afterwards.
        EXPECT_EQ(search.Col(), c.foundCol);
        EXPECT_EQ(search.Row(), c.foundRow);
    }
}

TEST(Buscador, FindInGridMatchCaseComparesExactly) {
    grid::TGridData g = SmallGrid({{2, 1, u"Total"}, {3, 2, u"total"}});
    // A new search object stands on (1, 1), so the first search passes (2, 1), where "Total"
    // differs in case, and stops at (3, 2).
    TGridDataSearch search(g);
    ASSERT_TRUE(FindInGrid(u"total"_qs, true, false, false, search));
    EXPECT_EQ(std::make_pair(search.Col(), search.Row()), std::make_pair(3, 2));
    // The first search left the current cell on (3, 2), behind "Total" at (2, 1). Without going
    // back, the forward search would miss it.
    search.SetCurrentCell(1, 1);
    ASSERT_TRUE(FindInGrid(u"TOTAL"_qs, false, false, false, search));
    EXPECT_EQ(std::make_pair(search.Col(), search.Row()), std::make_pair(2, 1));
}

TEST(Buscador, ReplaceInGridChangesEachOccurrenceOnceAndNeverTheHeaders) {
    struct Case {
        const char* what;
        const char16_t* find; const char16_t* replace; bool matchCase, all;
        const char16_t* cell11; const char16_t* cell32;  // results in (1,1) and (3,2)
    };
    // With all set, each data cell is treated; without it only the current one, which is (1, 1)
    // for a new search object. So a to o gives "bonono" there and leaves "Banana" in (3, 2).
    const Case cases[] = {
        {"banana", u"a", u"aa", true, true, u"baanaanaa", u"Baanaanaa"},
        {"hyphens", u"-", u"+", true, true, u"banana", u"Banana"},
        {"matching case leaves other cases", u"B", u"b", true, true, u"banana", u"banana"},
        {"ignoring case", u"BAN", u"pan", false, true, u"panana", u"panana"},
        {"only the current cell", u"a", u"o", true, false, u"bonono", u"Banana"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cells (0, 1) and (1, 0) are headers holding texts that the cases would match, so a
        // replacement straying out of the data cells shows up.
        grid::TGridData g = SmallGrid({{1, 1, u"banana"}, {3, 2, u"Banana"}, {4, 3, u"a-b--c"}, {0, 1, u"banana"},
                                       {1, 0, u"a-b"}});
        TGridDataSearch search(g);
        // The result is false in each of these cases although cells change, so it does not tell
        // whether something was replaced.
        EXPECT_FALSE(ReplaceInGrid(QString::fromUtf16(c.find), QString::fromUtf16(c.replace), c.matchCase, c.all, search));
        EXPECT_EQ(g.Cells(1, 1), c.cell11);
        EXPECT_EQ(g.Cells(3, 2), c.cell32);
        EXPECT_EQ(g.Cells(0, 1), u"banana");
        EXPECT_EQ(g.Cells(1, 0), u"a-b");
        // Only this case has a fixed result for (4, 3). The others may change that cell too: a to
        // aa also matches the a in "a-b--c".
        if (QString::fromUtf16(c.find) == u"-"_qs) {
            EXPECT_EQ(g.Cells(4, 3), u"a+b++c");
        }
    }
    // A header cell that is current is not changed either.
    grid::TGridData g = SmallGrid({{0, 1, u"banana"}});
    TGridDataSearch search(g);
    // The current cell can be set to a header, so replacing in the current cell alone needs its
    // own check that it is a data cell.
    search.SetCurrentCell(0, 1);
    ReplaceInGrid(u"a"_qs, u"o"_qs, true, false, search);
    EXPECT_EQ(g.Cells(0, 1), u"banana");
}

TEST(Buscador, FindInGridStreamLooksOnlyAtDataCellsFromTheStreamsStart) {
    grid::TGridData g = SmallGrid({{0, 1, u"header"}, {4, 3, u"The Last"}});
    // Writing leaves the position at the end of the stream. Each search has to go back to the
    // start by itself, or the first one would read nothing and the later ones would depend on
    // where the previous one stopped.
    rtl::TMemoryStream stream;
    grid::TGridStreamWriter::Write(g, stream);  // left at its end
    EXPECT_TRUE(FindInGridStream(false, u"last"_qs, stream));
    EXPECT_FALSE(FindInGridStream(true, u"last"_qs, stream));
    EXPECT_FALSE(FindInGridStream(false, u"header"_qs, stream));

    rtl::TMemoryStream damaged;
    // The length is given because the literal holds zero bytes, at which a string would end: 4
    // bytes of signature, 4 of binary data and 7 letters make 15.
    damaged.WriteBuffer("TPF0\x01\x00\x00\x00garbage", 15);
    // A damaged stream throws instead of returning false, so a caller can tell it from a grid
    // without the text.
    EXPECT_THROW(FindInGridStream(false, u"x"_qs, damaged), grid::EGridStreamError);
}

TEST(Buscador, FindInHtmlTextSeesOnlyTheVisibleText) {
    // The layout matters: the first two lines and the last are dropped before the search. "secret
    // title" and "closing words" stand on those lines, outside tags, to show that whole lines go
    // and not just their markup.
    const QStringList note = {
        u"<html>"_qs,
        u"<head><meta charset=\"utf-8\" /><title>secret title</title><style>p { margin: 0 }</style></head>"_qs,
        u"<body style=\" font-family:'Sans';\">"_qs,
        u"<p style=\"margin:0px;\"><span style=\" font-weight:700;\">Party</span> at the (art) gallery</p>"_qs,
        u"<p><img src=\"data:image/png;base64,QUFBYXJ0QUFB\" />artart and art's &amp; more</p>"_qs,
        u"</body>"_qs,
        u"</html> closing words"_qs,
    };
    struct Case { const char16_t* text; bool matchCase, wholeWord, found; };
    const Case cases[] = {
        {u"span", false, false, false},        // only in tag names
        {u"font-weight", false, false, false}, // only in attributes
        {u"secret", false, false, false},      // the head line is not searched
        {u"closing", false, false, false},     // nor the last line
        {u"html", false, false, false},
        {u"party", false, false, true},
        {u"party", true, false, false},
        {u"Party", true, true, true},
        {u"art", false, true, true},           // "(art)": the match in "Party" and the tags do not count
        {u"gallery", false, true, true},
        {u"galler", false, true, false},
        {u"artart", false, true, true},
        {u"art's", false, true, true},
        {u"body", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString::fromUtf16(c.text).toStdString());
        // FindInHtmlText changes the list it is given, so each case works on a fresh copy. With
        // the original, the second case would already lose lines of the body.
        QStringList lines = note;
        EXPECT_EQ(FindInHtmlText(QString::fromUtf16(c.text), c.matchCase, c.wholeWord, lines), c.found);
        EXPECT_EQ(lines.size(), note.size() - 3);  // the caller's list loses three lines
        EXPECT_EQ(lines.first(), note[2]);
    }
}

TEST(Buscador, FindInHtmlTextWholeWordUsesTheRealNeighbours) {
    // An occurrence right after one that did not count is judged by the
    // character really before it, and the text's own ends count as separators.
    struct Case { QStringList body; bool found; };
    // In "artart" the first match fails because an a follows it. The second must be judged by the
    // t before it; treating the rest of the text as a new beginning would wrongly accept it. A
    // removed tag leaves no separator behind either: "art" on the second line is preceded by a
    // line feed, which is none, while the hyphen in "-art." is one.
    const Case cases[] = {
        {{u"artart"_qs}, false},
        {{u"artart art"_qs}, true},
        {{u"art"_qs}, true},
        {{u"<p>art</p>"_qs}, true},
        {{u"<p title=\"art\">x</p>"_qs}, false},
        {{u"<p>x</p>"_qs, u"art"_qs}, false},  // lines are joined with CR LF, which join words
        {{u"<p>x</p>"_qs, u"art."_qs}, false},
        {{u"<p>x</p>"_qs, u"-art."_qs}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.join(u"|"_qs).toStdString());
        // Two lines in front and one behind are what FindInHtmlText drops, so exactly the body of
        // the case is searched.
        QStringList lines = QStringList{u"<html>"_qs, u"<head></head>"_qs} + c.body + QStringList{u"</html>"_qs};
        EXPECT_EQ(FindInHtmlText(u"art"_qs, false, true, lines), c.found);
    }
    // With fewer than three lines the dropping must stop at an empty list. The result is then a
    // plain miss.
    QStringList tooShort = {u"<html>"_qs};
    EXPECT_FALSE(FindInHtmlText(u"html"_qs, false, false, tooShort));
    EXPECT_TRUE(tooShort.isEmpty());
}
