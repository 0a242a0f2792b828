// The grid model and view, driven offscreen.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPrinter>

#include "platform/gui/SpreadGrid.h"
#include "tests/common/QtTestApp.h"
#include "tests/common/TempDir.h"

namespace gui {
namespace {

using namespace grid;

// Counts emissions of a signal (QtTest is not linked).
struct TSignalCount {
    int N = 0;
    int count() const { return N; }
};

// An invalid index or a role without a value gives an empty string here, so a wrong index shows up
// as a text mismatch and not as a crash.
QString Q(const QModelIndex& i, int role = Qt::DisplayRole) { return i.data(role).toString(); }

TEST(SpreadGrid, ColumnLettersFollowTheSpreadsheetScheme) {
    // The letters count in base 26 without a zero digit, so the cases sit on both sides of each
    // carry: 702 = 26 * 26 + 26 is "ZZ", and 703 is the first with three letters.
    const std::pair<int, const char*> cases[] = {{1, "A"}, {26, "Z"}, {27, "AA"}, {52, "AZ"}, {53, "BA"}, {702, "ZZ"}, {703, "AAA"}};
    for (const auto& [col, letters] : cases) EXPECT_EQ(ColumnLetters(col), QString(letters)) << col;
}

TEST(SpreadGrid, ModelShowsDataCellsAndFixedCellsAsHeaders) {
    vktest::EnsureApp();
    TSpreadGridModel m;
    TGridData g(4, 3);
    g.SetCells(1, 1, u"Grüße");
    g.SetCells(2, 0, u"Price");
    TCellFormat f;
    f.HAlign = TCellHAlign::haRight;
    f.Style = fsBold;
    f.Color = 0x00FF00;
    g.SetFormat(1, 1, f);
    m.SetData(g);
    // The model leaves out the fixed row and column, so a grid of 4 by 3 has 3 columns and 2 rows,
    // and model index (row 0, column 0) is grid cell (1, 1). Indexes take the row first, grid
    // coordinates the column first.
    EXPECT_EQ(m.rowCount(), 2);
    EXPECT_EQ(m.columnCount(), 3);
    EXPECT_EQ(Q(m.index(0, 0)), QString("Grüße"));
    EXPECT_EQ(m.headerData(0, Qt::Horizontal).toString(), "A");
    // The text of a fixed cell replaces the default header; column 1 has none and keeps its
    // letter, and row 2 keeps its number.
    EXPECT_EQ(m.headerData(1, Qt::Horizontal).toString(), "Price");
    EXPECT_EQ(m.headerData(1, Qt::Vertical).toString(), "2");
    EXPECT_TRUE(m.index(0, 0).data(Qt::FontRole).value<QFont>().bold());
    EXPECT_EQ(m.index(0, 0).data(Qt::BackgroundRole).value<QColor>(), QColor(0, 255, 0));
    EXPECT_TRUE(m.index(0, 0).data(Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignRight);
    EXPECT_EQ(m.GridCol(m.IndexOf(3, 2)), 3);
    // A fixed cell has no model index, so code that starts from grid coordinates must expect an
    // invalid one.
    EXPECT_FALSE(m.IndexOf(0, 1).isValid());
}

TEST(SpreadGrid, EditsChangeTheDataAndSignalOnlyRealChanges) {
    vktest::EnsureApp();
    TSpreadGridModel m;
    m.SetData(TGridData(5, 6));
    TSignalCount changed;
    QObject::connect(&m, &TSpreadGridModel::CellChanged, [&] { ++changed.N; });
    // Model row 1, column 2 is grid cell (3, 2): both numbers grow by one and swap places.
    EXPECT_TRUE(m.setData(m.index(1, 2), QString("=B1*2")));
    EXPECT_EQ(m.Cells(3, 2), u"=B1*2");
    EXPECT_EQ(changed.count(), 1);
    m.setData(m.index(1, 2), QString("=B1*2"));
    EXPECT_EQ(changed.count(), 1);  // same text: no change
    // A fixed cell is a header: its change must reach the header of its orientation.
    std::vector<std::tuple<Qt::Orientation, int, int>> headers;
    QObject::connect(&m, &QAbstractItemModel::headerDataChanged,
                     [&](Qt::Orientation o, int first, int last) { headers.emplace_back(o, first, last); });
    m.SetCells(2, 0, u"Head");
    m.SetCells(0, 3, u"Side");
    ASSERT_EQ(headers.size(), 2u);
    // The signal covers all sections of the orientation, not just the one that changed, so a
    // listener cannot learn from it which header was edited.
    EXPECT_EQ(headers[0], std::make_tuple(Qt::Horizontal, 0, m.columnCount() - 1));
    EXPECT_EQ(headers[1], std::make_tuple(Qt::Vertical, 0, m.rowCount() - 1));
    EXPECT_EQ(m.headerData(1, Qt::Horizontal).toString(), "Head");
    // One edit of a data cell and two of fixed cells: headers count as cell changes too.
    EXPECT_EQ(changed.count(), 3);
    m.SetEditing(false);
    EXPECT_FALSE(m.flags(m.index(0, 0)) & Qt::ItemIsEditable);
    EXPECT_FALSE(m.setData(m.index(0, 0), QString("x")));
    EXPECT_EQ(changed.count(), 3);
}

TEST(SpreadGrid, FormulasShowTheirValuesUnlessFormulasAreShown) {
    vktest::EnsureApp();
    TSpreadGridModel m;
    TGridData g(4, 4);
    g.SetCells(1, 1, u"=1+2");
    g.SetCells(2, 1, u"text");
    g.SetCells(1, 2, u"=A1*B2");
    g.SetCells(1, 3, u"=1/0");
    m.SetData(g);
    EXPECT_EQ(Q(m.index(0, 0)), "3.00");
    EXPECT_EQ(Q(m.index(0, 1)), "text");
    EXPECT_EQ(Q(m.index(0, 0), Qt::EditRole), "=1+2");
    // A2 multiplies A1, which is 3, by the empty cell B2; an empty cell counts as 0 in a product,
    // so this is 0.00 and not an error.
    EXPECT_EQ(Q(m.index(1, 0)), "0.00");
    EXPECT_EQ(Q(m.index(2, 0)), "Error");
    m.SetFloatFormat(u"%.0f");
    EXPECT_EQ(Q(m.index(0, 0)), "3");
    m.SetShowFormulas(true);
    EXPECT_EQ(Q(m.index(0, 0)), "=1+2");
    m.SetShowFormulas(false);

    // An edit recomputes the cells that read it, and tells the views.
    std::vector<std::pair<int, int>> errors;
    QObject::connect(&m, &TSpreadGridModel::FormulaError, [&](int c, int r) { errors.emplace_back(c, r); });
    int changedCells = 0;
    QObject::connect(&m, &QAbstractItemModel::dataChanged, [&](const QModelIndex& a, const QModelIndex& b) {
        // One dataChanged can cover a rectangle, so its cells are counted and not the emissions;
        // the model is free to join or split its signals.
        changedCells += (b.row() - a.row() + 1) * (b.column() - a.column() + 1);
    });
    m.SetCells(2, 2, u"4");
    EXPECT_EQ(Q(m.index(1, 0)), "12");
    // At least two cells must be reported: the edited B2 and A2, which reads it and is now 3 * 4 =
    // 12.
    EXPECT_GT(changedCells, 1);
    EXPECT_TRUE(errors.empty());
    m.SetCells(3, 3, u"=SQRT(-1)");
    // Only the cell that has just failed is reported. A3 still holds =1/0 from the load, but its
    // old error is not announced again.
    EXPECT_EQ(errors, (std::vector<std::pair<int, int>>{{3, 3}}));
    EXPECT_FALSE(m.Calculator().ErrorText(3, 3).empty());

    // With automatic recalculation off nothing is computed until it is back on.
    m.SetAutoRecalc(false);
    m.SetCells(2, 2, u"5");
    // The stored text of B2 is already 5, yet A2 keeps showing the last computed value; switching
    // recalculation on catches up at once with 3 * 5 = 15.
    EXPECT_EQ(Q(m.index(1, 0)), "12");
    m.SetAutoRecalc(true);
    EXPECT_EQ(Q(m.index(1, 0)), "15");
}

TEST(SpreadGrid, EveryEditUndoesAndRedoesAndALoadForgetsTheHistory) {
    vktest::EnsureApp();
    TSpreadGridModel m;
    TGridData g(5, 6);
    g.SetCells(1, 1, u"2");
    g.SetCells(2, 1, u"=A1*10");
    m.SetData(g);
    // Filling the model through SetData is no step of its own, so the first undo can never go back
    // to the empty model.
    EXPECT_FALSE(m.CanUndo());
    std::vector<std::pair<int, int>> changes;
    QObject::connect(&m, &TSpreadGridModel::CellChanged, [&](int c, int r) { changes.emplace_back(c, r); });

    m.SetCells(1, 1, u"3");
    TCellFormat bold;
    bold.Style = fsBold;
    m.SetFormat(1, 2, bold);
    m.BeginUpdate();  // one step for two cells
    m.SetCells(1, 3, u"x");
    m.SetCells(1, 4, u"y");
    m.EndUpdate();
    EXPECT_EQ(m.InsertRows(1, 1), 1);  // formulas follow: B2 = A2*10
    EXPECT_EQ(m.Cells(2, 2), u"=A2*10");
    EXPECT_TRUE(m.MergeCells({1, 1, 2, 1}));
    EXPECT_FALSE(m.MergeCells({1, 1, 2, 1}));  // refused: no step of its own

    // There are five steps at this point: the text 3, the bold format, the pair of cells, the
    // inserted row and the merge. The undos below take them back in reverse order, and the redo
    // loop counts on exactly five.
    const TGridData end = m.Data();
    changes.clear();
    ASSERT_TRUE(m.Undo());  // the merge
    EXPECT_EQ(m.Data().Merges().size(), 0u);
    // A step that restores the whole grid reports the pair (-1, -1) once instead of one signal for
    // each cell; a listener must not use it as a coordinate.
    EXPECT_EQ(changes, (std::vector<std::pair<int, int>>{{-1, -1}}));
    ASSERT_TRUE(m.Undo());  // the inserted row
    EXPECT_EQ(m.Cells(2, 1), u"=A1*10");
    // The formula is back in row 1 and reads A1, which is still 3 at this stage, hence 30; it
    // falls to 20 only when the first step is undone and A1 is 2 again.
    EXPECT_EQ(m.DisplayText(2, 1), u"30.00");
    ASSERT_TRUE(m.Undo());  // both cells at once
    EXPECT_EQ(m.Cells(1, 3), u"");
    EXPECT_EQ(m.Cells(1, 4), u"");
    ASSERT_TRUE(m.Undo());
    EXPECT_EQ(m.Data().Format(1, 2), TCellFormat{});
    ASSERT_TRUE(m.Undo());
    EXPECT_EQ(m.DisplayText(2, 1), u"20.00");  // recomputed after the undo
    // The whole grid is compared, so formats, sizes and merges must have returned as well as the
    // texts.
    EXPECT_EQ(m.Data(), g);
    EXPECT_FALSE(m.Undo());

    for (int i = 0; i < 5; ++i) ASSERT_TRUE(m.Redo());
    EXPECT_FALSE(m.Redo());
    EXPECT_EQ(m.Data(), end);
    EXPECT_EQ(m.DisplayText(2, 2), u"30.00");
    // One step is undone first so that there is something to redo; otherwise the check after the
    // new edit would pass without proving anything.
    ASSERT_TRUE(m.Undo());
    m.SetCells(4, 4, u"new");  // a new edit forgets what could be redone
    EXPECT_FALSE(m.CanRedo());

    rtl::TMemoryStream s;
    m.SaveToStream(s);
    // Saving leaves the position behind the written data, so the stream is rewound before it is
    // read back.
    s.SetPosition(0);
    m.LoadFromStream(s);
    EXPECT_FALSE(m.CanUndo());
}

TEST(SpreadGrid, ClipboardCopiesCellsAsStoredAndPastesAsOneStep) {
    vktest::EnsureApp();
    TAdvSpreadGrid view;
    TGridData g(6, 6);
    g.SetCells(1, 1, u"1");
    g.SetCells(2, 1, u"a\tb");
    g.SetCells(1, 2, u"=A1+1");
    g.SetCells(2, 2, u"say \"hi\"");
    view.Model().SetData(g);
    view.SetSelectionRect({1, 1, 2, 2});
    view.CopySelection();
    // Tabs separate the cells and every row ends in CR LF, the last one included. A text with a
    // tab or a quote is put in quotes and its inner quotes are doubled, so the tab in "a\tb" is
    // not taken for a new column.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "1\t\"a\tb\"\r\n=A1+1\t\"say \"\"hi\"\"\"\r\n");

    view.SetSelectionRect({3, 3, 3, 3});
    ASSERT_TRUE(view.PasteSelection());
    EXPECT_EQ(view.Data().Cells(3, 3), u"1");
    EXPECT_EQ(view.Data().Cells(4, 3), u"a\tb");
    EXPECT_EQ(view.Data().Cells(3, 4), u"=A1+1");  // pasted as a formula
    // The references are not shifted by the paste: C4 still reads A1, so it shows 1 + 1 = 2.
    EXPECT_EQ(view.Model().DisplayText(3, 4), u"2.00");
    EXPECT_EQ(view.Data().Cells(4, 4), u"say \"hi\"");
    ASSERT_TRUE(view.Model().Undo());
    EXPECT_EQ(view.Data().Cells(3, 3), u"");
    EXPECT_EQ(view.Data().Cells(4, 4), u"");

    // Text from elsewhere: what falls outside the grid is cut off; one value fills the selection.
    QGuiApplication::clipboard()->setText("p\tq\tr\ts\r\n");
    // The grid has columns 0 to 5, so a paste of four values at column 4 has room for p and q
    // only; r and s are lost without an error.
    view.SetSelectionRect({4, 5, 4, 5});
    view.PasteSelection();
    EXPECT_EQ(view.Data().Cells(4, 5), u"p");
    EXPECT_EQ(view.Data().Cells(5, 5), u"q");
    QGuiApplication::clipboard()->setText("7");
    // The selection covers columns 1 to 2 and rows 4 to 5, and the single value goes into all four
    // cells; the checks look at two opposite corners.
    view.SetSelectionRect({1, 4, 2, 5});
    view.PasteSelection();
    EXPECT_EQ(view.Data().Cells(1, 4), u"7");
    EXPECT_EQ(view.Data().Cells(2, 5), u"7");

    view.SetSelectionRect({1, 1, 1, 2});
    view.CutSelection();
    // The copy is taken before the cells are emptied and holds the formula text, not its value 2.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "1\r\n=A1+1\r\n");
    EXPECT_EQ(view.Data().Cells(1, 1), u"");
    EXPECT_EQ(view.Data().Cells(1, 2), u"");
    // In select mode the grid's content cannot change.
    view.Model().SetEditing(false);
    view.SetSelectionRect({2, 1, 2, 1});
    // The clipboard still holds the cells just cut, so the paste is refused because of the mode
    // and not for lack of data.
    EXPECT_FALSE(view.PasteSelection());
    view.ClearSelection();
    EXPECT_EQ(view.Data().Cells(2, 1), u"a\tb");
}

TEST(SpreadGrid, PrintingASelectionMakesPagesForRowsAndColumnBands) {
    vktest::EnsureApp();
    vktest::TTempDir dir;
    TAdvSpreadGrid view;
    TGridData g(30, 400);
    for (int r = 1; r < 400; ++r) g.SetCells(1, r, u"=" + rtl::IntToStr(r) + u"*2");
    g.SetCells(2, 0, u"Header");
    view.Model().SetData(g);
    auto pdfPages = [&](const TGridRect& range, const QString& name) {
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        const QString file = QString::fromStdString((dir.Path() / name.toStdString()).string());
        printer.setOutputFileName(file);
        // The file is read while the printer object is still alive, so PrintRange must have
        // finished the document by the time it returns.
        const int pages = view.PrintRange(printer, range, "Work\\Sums");
        QFile f(file);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        EXPECT_TRUE(bytes.startsWith("%PDF"));
        // Counts the page objects in the raw PDF. The character after "/Type /Page" is part of
        // each pattern, because "/Type /Pages", the node of the page tree, would otherwise be
        // counted as a page.
        EXPECT_EQ(bytes.count("/Type /Page\n") + bytes.count("/Type /Page\r") + bytes.count("/Type /Page>") +
                      bytes.count("/Type /Page "),
                  pages);
        return pages;
    };
    EXPECT_EQ(pdfPages({0, 0, 3, 10}, "small.pdf"), 1);
    const int tall = pdfPages({0, 0, 3, 399}, "tall.pdf");
    EXPECT_GT(tall, 1);
    // Both ranges have the same 400 rows, so the additional pages can only come from the columns:
    // 30 of them do not fit side by side and continue in further bands.
    EXPECT_GT(pdfPages({0, 0, 29, 399}, "wide.pdf"), tall);
}

TEST(SpreadGrid, FailedStreamLoadKeepsTheShownGrid) {
    vktest::EnsureApp();
    TSpreadGridModel m;
    TGridData g(3, 3);
    g.SetCells(1, 1, u"precious");
    m.SetData(g);
    rtl::TMemoryStream s;
    // The length is given explicitly because the data ends in a zero byte, which a length taken
    // from the string would lose.
    s.WriteBuffer("TPF0\x01\x00", 6);
    s.SetPosition(0);
    EXPECT_THROW(m.LoadFromStream(s), EGridStreamError);
    EXPECT_EQ(m.Cells(1, 1), u"precious");

    rtl::TMemoryStream good;
    TGridData other(4, 4);
    other.SetCells(2, 2, u"new");
    TGridStreamWriter::Write(other, good);
    good.SetPosition(0);
    m.LoadFromStream(good);
    EXPECT_EQ(m.Data(), other);
    rtl::TMemoryStream again;
    m.SaveToStream(again);
    // Loading and saving again must give the very bytes the writer produced, so nothing is lost or
    // reordered on the way through the model.
    EXPECT_EQ(again.Bytes(), good.Bytes());
}

TEST(SpreadGrid, CsvLoadReplacesDataCellsButKeepsHeadersAndFailsWhole) {
    vktest::EnsureApp();
    TSpreadGridModel m;
    TGridData g(4, 4);
    g.SetCells(1, 0, u"Head");
    g.SetCells(3, 3, u"old");
    m.SetData(g);
    // The unclosed quote must be found before a cell is touched; clearing the grid first would
    // lose the "old" text checked next.
    EXPECT_THROW(m.LoadFromCSV("\"unclosed", false), EGridCsvError);
    EXPECT_EQ(m.Cells(3, 3), u"old");
    m.LoadFromCSV("a,\"b,c\"\r\n", false);
    EXPECT_EQ(m.Cells(3, 3), u"");
    EXPECT_EQ(m.Cells(2, 1), u"b,c");
    EXPECT_EQ(m.Cells(1, 0), u"Head");
    // Only the filled part of the data cells is written, one row with two fields, without the
    // header; the field with a comma gets its quotes back.
    EXPECT_EQ(m.SaveToCSV(false), "a,\"b,c\"\r\n");
}

TEST(SpreadGrid, ViewTakesSizesAndSpansFromTheDataAndStoresDraggedSizes) {
    vktest::EnsureApp();
    TAdvSpreadGrid view;
    TGridData g(5, 5);
    g.SetColWidths(2, 150);
    g.SetRowHeights(3, 44);
    ASSERT_TRUE(g.MergeCells({1, 1, 2, 2}));
    view.Model().SetData(g);
    // View columns and rows start at 0 for the first data line, so view column 1 is grid column 2,
    // and view row 2 is grid row 3.
    EXPECT_EQ(view.columnWidth(1), 150);
    EXPECT_EQ(view.columnWidth(0), TGridData::DefaultColWidthPx);
    EXPECT_EQ(view.rowHeight(2), 44);
    EXPECT_EQ(view.columnSpan(0, 0), 2);
    EXPECT_EQ(view.rowSpan(0, 0), 2);
    view.horizontalHeader()->resizeSection(2, 77);  // as a user drag would
    EXPECT_EQ(view.Data().ColWidths(3), 77);

    TSignalCount changed;
    QObject::connect(&view, &TAdvSpreadGrid::CellChanged, [&] { ++changed.N; });
    view.Model().SetCells(4, 4, u"x");
    EXPECT_EQ(changed.count(), 1);
    view.setCurrentIndex(view.Model().index(2, 1));
    EXPECT_EQ(view.CurrentCell(), (std::pair<int, int>{2, 3}));

    // Lines moved in the data move in the view: sizes and spans follow.
    EXPECT_EQ(view.Model().InsertRows(1, 2), 2);
    EXPECT_EQ(view.Model().rowCount(), 6);
    // Two rows in front push the height of 44 from view row 2 to 4 and the top of the merge from
    // view row 0 to 2.
    EXPECT_EQ(view.rowHeight(4), 44);
    EXPECT_EQ(view.rowSpan(2, 0), 2);
    EXPECT_EQ(view.Model().RemoveCols(2, 1), 1);
    EXPECT_EQ(view.columnSpan(2, 0), 1);  // the merge lost its second column
    // The text was at (4, 4): two inserted rows move it to row 6, and the removed column 2 moves
    // it to column 3.
    EXPECT_EQ(view.Data().Cells(3, 6), u"x");
}

// Typing a column of values: each Enter ends the edit and goes to the cell
// below, so the values and their SUM land one under the other; numbers line
// up on the right, texts on the left, a cell's own alignment wins.
TEST(SpreadGrid, EnterMovesToTheCellBelowAndNumbersAlignRight) {
    vktest::EnsureApp();
    TAdvSpreadGrid view;
    view.Model().SetData(TGridData(5, 8));
    view.resize(500, 300);
    view.show();
    view.SetCurrentCell(1, 1);
    auto press = [](QWidget* to, int key, const QString& text = QString(), Qt::KeyboardModifiers mods = {}) {
        QKeyEvent down(QEvent::KeyPress, key, mods, text);
        QCoreApplication::sendEvent(to, &down);
        QKeyEvent up(QEvent::KeyRelease, key, mods, text);
        QCoreApplication::sendEvent(to, &up);
    };
    auto type = [&](const QString& text) {
        // The first character goes to the view, which opens the editor and passes the key on to
        // it; the remaining characters must go to the editor itself.
        press(&view, text.front().unicode(), text.left(1));  // starts the edit, as any key does
        QWidget* editor = view.indexWidget(view.currentIndex());  // the editor the key opened
        // A failed assertion leaves only this lambda, so the test goes on with the next value.
        ASSERT_NE(editor, nullptr) << text.toStdString();
        for (const QChar c : text.mid(1)) press(editor, c.unicode(), QString(c));
        press(editor, Qt::Key_Return);
        QCoreApplication::processEvents();  // the delegate commits and closes after the key
        // processEvents does not carry out deferred deletions here, so the closed editor is
        // destroyed explicitly before the next value looks for its own.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    for (const QString& value : {QStringLiteral("5"), QStringLiteral("1,200.5"), QStringLiteral("pears"),
                                 QStringLiteral("=SUM(A1:A2)")})
        type(value);
    EXPECT_EQ(view.Data().Cells(1, 1), u"5");
    EXPECT_EQ(view.Data().Cells(1, 2), u"1,200.5");
    EXPECT_EQ(view.Data().Cells(1, 3), u"pears");
    EXPECT_EQ(view.Data().Cells(1, 4), u"=SUM(A1:A2)");
    // Four values from row 1 on, one step down for each Enter, end in row 5.
    EXPECT_EQ(view.CurrentCell(), std::make_pair(1, 5));
    // 5 + 1200.5: the comma in the second value is read as a thousands separator, not as the end
    // of the number.
    EXPECT_EQ(view.Model().DisplayText(1, 4), u"1205.50");

    // Enter on a cell that is not being edited moves too; Shift+Enter goes up; the last row stays.
    press(&view, Qt::Key_Return);
    EXPECT_EQ(view.CurrentCell(), std::make_pair(1, 6));
    press(&view, Qt::Key_Return, QString(), Qt::ShiftModifier);
    EXPECT_EQ(view.CurrentCell(), std::make_pair(1, 5));
    // With 8 rows the last one is row 7, so Enter has nowhere to go; this press also covers the
    // Enter key of the keypad.
    view.SetCurrentCell(2, 7);
    press(&view, Qt::Key_Enter, QString(), Qt::KeypadModifier);
    EXPECT_EQ(view.CurrentCell(), std::make_pair(2, 7));

    auto align = [&](int col, int row) {
        // The role also carries vertical bits; the mask removes them so that only left and right
        // are compared.
        return Qt::Alignment(view.Model().IndexOf(col, row).data(Qt::TextAlignmentRole).toInt()) & Qt::AlignHorizontal_Mask;
    };
    EXPECT_EQ(align(1, 1), Qt::AlignRight);
    EXPECT_EQ(align(1, 2), Qt::AlignRight);  // "," as the thousands separator
    EXPECT_EQ(align(1, 3), Qt::AlignLeft);
    EXPECT_EQ(align(1, 4), Qt::AlignRight);  // a formula shows its number
    TCellFormat left;
    left.HAlign = TCellHAlign::haLeft;
    view.Model().SetFormat(1, 1, left);
    EXPECT_EQ(align(1, 1), Qt::AlignLeft);
}

}  // namespace
}  // namespace gui
