#pragma once
// The spreadsheet tool column of a note window (`gridpanel`): the buttons
// menubtn, SumButton, SpeedButton4 ("fx"), showForm, pbutton, sedit and
// sselect, the precision panel ppanel with its decimals box Fmt (hidden at
// start), and the grid's pop-up menu, all wired to a TSpreadsheetCommands over
// the window's grid. The panel decides nothing itself; what only the note
// window knows (its status bar, its `changed` flag, reloading, its caption,
// its questions) comes through TSpreadsheetHooks.
//
// The grid must outlive the panel. The panel also follows the grid's events:
// the current cell (status bar, selcol/selrow), mouse release (range memory),
// formula errors (status bar) and the custom function names.

#include <QWidget>

#include <functional>
#include <memory>

#include "notebook/logic/SpreadsheetCommands.h"

class QAction;
class QMenu;
class QSpinBox;
class QToolButton;

namespace gui {
class TAdvSpreadGrid;
}

namespace notebook {

struct TSpreadsheetHooks {
    std::function<void(const QString&)> StatusText;
    std::function<void()> MarkChanged;
    std::function<void()> Reload;
    std::function<bool()> Changed;   // enables "Reload Spreadsheet"
    std::function<QString()> Title;  // the print title: the window's caption
    // Questions; message boxes and the platform's input box when left empty.
    std::function<void(const QString&)> Warn;
    std::function<void(const QString&)> Inform;
    std::function<bool(const QString&)> Confirm;
    std::function<bool(const QString& caption, const QString& prompt, QString& value)> AskText;
};

class TSpreadsheetPanel : public QWidget, private ISpreadsheetView {
    Q_OBJECT
public:
    // decimals: where the decimals box starts (AppPrefs.gridDec).
    TSpreadsheetPanel(gui::TAdvSpreadGrid& grid, TSpreadsheetHooks hooks, int decimals, QWidget* parent = nullptr);
    ~TSpreadsheetPanel() override;

    TSpreadsheetCommands& Commands() { return *FCommands; }
    QAction* Action(TSpreadsheetCommand command) const;
    // Enables the menu's items for the moment it opens, then shows it at pos.
    void ShowMenu(const QPoint& globalPos);
    void UpdateMenu();
    // "Print..." of the main window for this note.
    void PrintSelection();

    QToolButton *menubtn, *SumButton, *SpeedButton4, *showForm, *pbutton, *sedit, *sselect;
    QWidget* ppanel;
    QSpinBox* Fmt;
    QMenu* popup;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    const grid::TGridData& GridData() const override;
    bool Selection(grid::TGridRect& rect) const override;
    std::pair<int, int> CurrentCell() const override;
    void BeginUpdate() override;
    void EndUpdate() override;
    void SetCellText(int col, int row, const rtl::String& text) override;
    void SetDefaultFont(int col, int row) override;
    void Recalculate() override;
    void SetCounts(int colCount, int rowCount) override;
    void InsertRows(int at, int count) override;
    void InsertCols(int at, int count) override;
    void RemoveRows(int at, int count) override;
    void RemoveCols(int at, int count) override;
    void ClearCells(const grid::TGridRect& rect) override;
    void MergeCells(const grid::TGridRect& rect) override;
    void SplitCells(int col, int row) override;
    void SetShowFormulas(bool show) override;
    void SetFloatFormat(const QString& format) override;
    void SetEditing(bool on) override;
    void ShowPrecisionPanel(bool show) override;
    void SetStatusText(const QString& text) override;
    void MarkChanged() override;
    void ReloadNote() override;
    void PrintRange(const grid::TGridRect& range, const QString& title) override;
    bool AskRowColCount(int& colCount, int& rowCount) override;
    bool RunFunctionWizard(TFunctionWizard& wizard) override;
    void Warn(const QString& text) override;
    void Inform(const QString& text) override;
    bool Confirm(const QString& text) override;
    bool AskText(const QString& caption, const QString& prompt, QString& value) override;

    QToolButton* Button(TSpreadsheetCommand command, bool checkable);

    gui::TAdvSpreadGrid& FGrid;
    TSpreadsheetHooks FHooks;
    std::unique_ptr<TSpreadsheetCommands> FCommands;
    QAction* FActions[static_cast<int>(TSpreadsheetCommand::scReload) + 1] = {};
};

}  // namespace notebook
