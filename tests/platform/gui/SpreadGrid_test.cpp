// The grid model and view, driven offscreen.
#include <gtest/gtest.h>

#include <QHeaderView>

#include "platform/gui/SpreadGrid.h"
#include "tests/common/QtTestApp.h"

namespace gui {
namespace {

using namespace grid;

// Counts emissions of a signal (QtTest is not linked).
struct TSignalCount {
    int N = 0;
    int count() const { return N; }
};

QString Q(const QModelIndex& i, int role = Qt::DisplayRole) { return i.data(role).toString(); }

// Shows "<n chars>" for every formula: enough to see where the engine plugs in.
class TLengthCalculator : public IGridCalculator {
public:
    int Recalcs = 0;
    void Recalculate(const TGridData&) override { ++Recalcs; }
    rtl::String DisplayText(const TGridData& g, int col, int row) const override {
        return u"<" + rtl::IntToStr(static_cast<long long>(g.Cells(col, row).size())) + u">";
    }
};

TEST(SpreadGrid, ColumnLettersFollowTheSpreadsheetScheme) {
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
    EXPECT_EQ(m.rowCount(), 2);
    EXPECT_EQ(m.columnCount(), 3);
    EXPECT_EQ(Q(m.index(0, 0)), QString("Grüße"));
    EXPECT_EQ(m.headerData(0, Qt::Horizontal).toString(), "A");
    EXPECT_EQ(m.headerData(1, Qt::Horizontal).toString(), "Price");
    EXPECT_EQ(m.headerData(1, Qt::Vertical).toString(), "2");
    EXPECT_TRUE(m.index(0, 0).data(Qt::FontRole).value<QFont>().bold());
    EXPECT_EQ(m.index(0, 0).data(Qt::BackgroundRole).value<QColor>(), QColor(0, 255, 0));
    EXPECT_TRUE(m.index(0, 0).data(Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignRight);
    EXPECT_EQ(m.GridCol(m.IndexOf(3, 2)), 3);
    EXPECT_FALSE(m.IndexOf(0, 1).isValid());
}

TEST(SpreadGrid, EditsChangeTheDataAndSignalOnlyRealChanges) {
    vktest::EnsureApp();
    TSpreadGridModel m;
    m.SetData(TGridData(5, 6));
    TSignalCount changed;
    QObject::connect(&m, &TSpreadGridModel::CellChanged, [&] { ++changed.N; });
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
    EXPECT_EQ(headers[0], std::make_tuple(Qt::Horizontal, 0, m.columnCount() - 1));
    EXPECT_EQ(headers[1], std::make_tuple(Qt::Vertical, 0, m.rowCount() - 1));
    EXPECT_EQ(m.headerData(1, Qt::Horizontal).toString(), "Head");
    EXPECT_EQ(changed.count(), 3);
    m.SetEditing(false);
    EXPECT_FALSE(m.flags(m.index(0, 0)) & Qt::ItemIsEditable);
    EXPECT_FALSE(m.setData(m.index(0, 0), QString("x")));
    EXPECT_EQ(changed.count(), 3);
}

TEST(SpreadGrid, FormulasShowTheCalculatorsValueUnlessFormulasAreShown) {
    vktest::EnsureApp();
    TSpreadGridModel m;
    TGridData g(3, 3);
    g.SetCells(1, 1, u"=1+2");
    g.SetCells(2, 1, u"text");
    m.SetData(g);
    EXPECT_EQ(Q(m.index(0, 0)), "=1+2");  // no engine: the formula itself
    TLengthCalculator calc;
    m.SetCalculator(&calc);
    EXPECT_EQ(Q(m.index(0, 0)), "<4>");
    EXPECT_EQ(Q(m.index(0, 1)), "text");
    EXPECT_EQ(Q(m.index(0, 0), Qt::EditRole), "=1+2");
    m.SetShowFormulas(true);
    EXPECT_EQ(Q(m.index(0, 0)), "=1+2");
    const int before = calc.Recalcs;
    m.SetCells(2, 2, u"1");
    EXPECT_GT(calc.Recalcs, before);  // every change recalculates
}

TEST(SpreadGrid, FailedStreamLoadKeepsTheShownGrid) {
    vktest::EnsureApp();
    TSpreadGridModel m;
    TGridData g(3, 3);
    g.SetCells(1, 1, u"precious");
    m.SetData(g);
    rtl::TMemoryStream s;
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
    EXPECT_EQ(again.Bytes(), good.Bytes());
}

TEST(SpreadGrid, CsvLoadReplacesDataCellsButKeepsHeadersAndFailsWhole) {
    vktest::EnsureApp();
    TSpreadGridModel m;
    TGridData g(4, 4);
    g.SetCells(1, 0, u"Head");
    g.SetCells(3, 3, u"old");
    m.SetData(g);
    EXPECT_THROW(m.LoadFromCSV("\"unclosed", false), EGridCsvError);
    EXPECT_EQ(m.Cells(3, 3), u"old");
    m.LoadFromCSV("a,\"b,c\"\r\n", false);
    EXPECT_EQ(m.Cells(3, 3), u"");
    EXPECT_EQ(m.Cells(2, 1), u"b,c");
    EXPECT_EQ(m.Cells(1, 0), u"Head");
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
    EXPECT_EQ(view.rowHeight(4), 44);
    EXPECT_EQ(view.rowSpan(2, 0), 2);
    EXPECT_EQ(view.Model().RemoveCols(2, 1), 1);
    EXPECT_EQ(view.columnSpan(2, 0), 1);  // the merge lost its second column
    EXPECT_EQ(view.Data().Cells(3, 6), u"x");
}

}  // namespace
}  // namespace gui
