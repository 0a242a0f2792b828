/*
 * Joins the tool buttons, the pop-up menu and the grid's events to one TSpreadsheetCommands
 * object. A click or event calls FCommands, which acts back through the ISpreadsheetView methods
 * implemented here; these pass the work on to the grid, its model, a dialog or one of the window's
 * hooks. Button states are set in those view methods, so they follow the command's outcome rather
 * than the click alone. The constructor leaves an event filter and a function-name test on the
 * grid, and the destructor takes both back.
 */
#include "notebook/SpreadsheetPanel.h"

#include <QAbstractPrintDialog>
#include <QButtonGroup>
#include <QCursor>
#include <QEvent>
#include <QInputDialog>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

#include "notebook/RowColumnCountDialog.h"
#include "notebook/FunctionWizardDialog.h"
#include "platform/gui/SpreadGrid.h"

namespace notebook {

namespace {

QString Text(const char* utf8) { return QString::fromUtf8(utf8); }

}  // namespace

TSpreadsheetPanel::TSpreadsheetPanel(gui::TAdvSpreadGrid& grid, TSpreadsheetHooks hooks, int decimals, QWidget* parent)
    : QWidget(parent), FGrid(grid), FHooks(std::move(hooks)) {
    // ISpreadsheetView is a private base, so the conversion has to be made here, inside the class;
    // make_unique could not do it from a plain *this.
    FCommands = std::make_unique<TSpreadsheetCommands>(static_cast<ISpreadsheetView&>(*this));
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(2, 2, 2, 2);
    menubtn = Button(TSpreadsheetCommand::scMenu, false);
    menubtn->setText(u"\u2261"_qs);  // the button shows a menu sign; its hint says "Menu"
    SumButton = Button(TSpreadsheetCommand::scAutoSum, false);
    SpeedButton4 = Button(TSpreadsheetCommand::scInsertFunction, false);
    showForm = Button(TSpreadsheetCommand::scShowFormulas, true);
    pbutton = Button(TSpreadsheetCommand::scPrecision, true);
    sedit = Button(TSpreadsheetCommand::scEditMode, true);
    sselect = Button(TSpreadsheetCommand::scSelectMode, true);
    // The exclusive group keeps exactly one of the two mode buttons down, so checking one releases
    // the other.
    auto* modes = new QButtonGroup(this);
    modes->setExclusive(true);
    modes->addButton(sedit);
    modes->addButton(sselect);
    sedit->setChecked(true);
    for (QToolButton* b : {menubtn, SumButton, SpeedButton4, showForm, pbutton, sedit, sselect}) v->addWidget(b);

    ppanel = new QWidget(this);
    auto* pv = new QVBoxLayout(ppanel);
    pv->setContentsMargins(0, 0, 0, 0);
    Fmt = new QSpinBox(ppanel);
    Fmt->setRange(0, kMaxDecimals);
    pv->addWidget(Fmt);
    // The decimals box stays out of sight until ShowPrecisionPanel(true).
    ppanel->setVisible(false);
    v->addWidget(ppanel);
    // The stretch takes up the spare height and keeps the buttons together at the top.
    v->addStretch();

    popup = new QMenu(this);
    auto add = [&](QMenu* menu, TSpreadsheetCommand c) {
        QAction* a = menu->addAction(Text(SpreadsheetCommandSpec(c).Caption));
        // The command's value is the array index. FActions is sized by scReload, so a command
        // added to the menu must not have a higher value.
        FActions[static_cast<int>(c)] = a;
        // The command is captured by value because the action fires long after this constructor's
        // locals are gone.
        connect(a, &QAction::triggered, this, [this, c] { FCommands->Run(c); });
    };
    add(popup, TSpreadsheetCommand::scSetRowColCount);
    QMenu* rows = popup->addMenu(Text(kInsertRowsCaption));
    add(rows, TSpreadsheetCommand::scInsertRowsAbove);
    add(rows, TSpreadsheetCommand::scInsertRowsBelow);
    QMenu* cols = popup->addMenu(Text(kInsertColumnsCaption));
    add(cols, TSpreadsheetCommand::scInsertColsLeft);
    add(cols, TSpreadsheetCommand::scInsertColsRight);
    for (TSpreadsheetCommand c : {TSpreadsheetCommand::scDeleteRows, TSpreadsheetCommand::scDeleteColumns,
                                  TSpreadsheetCommand::scClearCells, TSpreadsheetCommand::scMergeCells,
                                  TSpreadsheetCommand::scSplitCells, TSpreadsheetCommand::scReload})
        add(popup, c);

    // These connections use clicked, which setChecked does not emit. The view methods can
    // therefore set a button's state without starting its command again.
    connect(menubtn, &QToolButton::clicked, this, [this] { ShowMenu(QCursor::pos()); });
    connect(SumButton, &QToolButton::clicked, this, [this] { FCommands->AutoSum(); });
    connect(SpeedButton4, &QToolButton::clicked, this, [this] { FCommands->InsertFunction(); });
    connect(showForm, &QToolButton::clicked, this, [this] { FCommands->ToggleFormulas(); });
    connect(pbutton, &QToolButton::clicked, this, [this] { FCommands->TogglePrecision(); });
    connect(sedit, &QToolButton::clicked, this, [this] { FCommands->SetEditMode(true); });
    connect(sselect, &QToolButton::clicked, this, [this] { FCommands->SetEditMode(false); });

    // The grid's events.
    FGrid.setContextMenuPolicy(Qt::CustomContextMenu);
    // For a scrolling view the requested position is relative to the viewport, so the viewport,
    // not the grid, must map it to the screen.
    connect(&FGrid, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { ShowMenu(FGrid.viewport()->mapToGlobal(pos)); });
    // This binds to the selection model the grid has now; if the grid were given another model,
    // the connection would have to be made again. The current index is invalid when no cell is
    // current, and such changes are skipped.
    connect(FGrid.selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& i) {
        if (i.isValid()) FCommands->CellSelected(FGrid.Model().GridCol(i), FGrid.Model().GridRow(i));
    });
    // Whatever the error was, the status bar gets the calculator's fixed error text.
    connect(&FGrid.Model(), &gui::TSpreadGridModel::FormulaError, this,
            [this] { FCommands->FormulaError(QString::fromStdU16String(std::u16string(grid::TGridCalculator::ErrorDisplay))); });
    // Mouse events of a scrolling view arrive at its viewport, so a filter on the grid itself
    // would miss the releases.
    FGrid.viewport()->installEventFilter(this);
    // Lets the calculator accept a name as a custom function when CustomFunctionName returns
    // something non-empty for it. The lambda captures nothing, so it does not depend on the panel.
    FGrid.Model().Calculator().SetCustomFunctionTest([](std::u16string_view name) {
        return !TSpreadsheetCommands::CustomFunctionName(QString::fromUtf16(name.data(), static_cast<qsizetype>(name.size())))
                    .isEmpty();
    });

    // The box is filled and the commands are set up before valueChanged is connected, because
    // setValue emits that signal and would otherwise call SetDecimals ahead of Setup.
    Fmt->setValue(decimals);
    FCommands->Setup(decimals);
    connect(Fmt, &QSpinBox::valueChanged, this, [this](int d) { FCommands->SetDecimals(d); });
}

// The grid lives on after the panel, so the filter and the name test must not stay behind on it.
// The signal connections end by themselves, as the panel is their context object.
TSpreadsheetPanel::~TSpreadsheetPanel() {
    FGrid.viewport()->removeEventFilter(this);
    FGrid.Model().Calculator().SetCustomFunctionTest({});
}

// Caption and hint come from the command's specification. The panel owns the button as its parent,
// but the caller still has to place it in the layout and connect it.
QToolButton* TSpreadsheetPanel::Button(TSpreadsheetCommand command, bool checkable) {
    const TSpreadsheetCommandSpec& spec = SpreadsheetCommandSpec(command);
    auto* b = new QToolButton(this);
    b->setText(Text(spec.Caption));
    b->setToolTip(Text(spec.Hint));
    b->setCheckable(checkable);
    b->setAutoRaise(true);
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    b->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    return b;
}

// Null for a command that has no menu item, such as scAutoSum.
QAction* TSpreadsheetPanel::Action(TSpreadsheetCommand command) const { return FActions[static_cast<int>(command)]; }

void TSpreadsheetPanel::UpdateMenu() {
    // Without a Changed hook the note counts as unchanged. The hook is tested first because
    // calling an empty std::function throws.
    Action(TSpreadsheetCommand::scReload)->setEnabled(TSpreadsheetCommands::ReloadEnabled(FHooks.Changed && FHooks.Changed()));
}

void TSpreadsheetPanel::ShowMenu(const QPoint& globalPos) {
    // The state is refreshed at each opening, since nothing here updates the item when the note
    // changes.
    UpdateMenu();
    popup->popup(globalPos);
}

void TSpreadsheetPanel::PrintSelection() { FCommands->PrintSelection(FHooks.Title ? FHooks.Title() : QString()); }

bool TSpreadsheetPanel::eventFilter(QObject* watched, QEvent* event) {
    // The filter runs before the grid handles the release. The event is only observed: the base
    // call returns false, so the grid still receives it.
    if (watched == FGrid.viewport() && event->type() == QEvent::MouseButtonRelease) FCommands->MouseReleased();
    return QWidget::eventFilter(watched, event);
}

const grid::TGridData& TSpreadsheetPanel::GridData() const { return FGrid.Data(); }
bool TSpreadsheetPanel::Selection(grid::TGridRect& rect) const { return FGrid.SelectionRect(rect); }
std::pair<int, int> TSpreadsheetPanel::CurrentCell() const { return FGrid.CurrentCell(); }
void TSpreadsheetPanel::BeginUpdate() { FGrid.Model().BeginUpdate(); }
void TSpreadsheetPanel::EndUpdate() { FGrid.Model().EndUpdate(); }
void TSpreadsheetPanel::SetCellText(int col, int row, const rtl::String& text) { FGrid.Model().SetCells(col, row, text); }
// Cells carry no font of their own here: every cell is drawn in the grid's font.
void TSpreadsheetPanel::SetDefaultFont(int, int) {}
void TSpreadsheetPanel::Recalculate() {
    // A full pass is requested only when the model does not recalculate on its own.
    if (!FGrid.Model().AutoRecalc()) FGrid.Model().Recalc();
}
void TSpreadsheetPanel::SetCounts(int colCount, int rowCount) {
    // Both counts change within one update bracket, so the new size is applied as a single change.
    FGrid.Model().BeginUpdate();
    FGrid.Model().SetColCount(colCount);
    FGrid.Model().SetRowCount(rowCount);
    FGrid.Model().EndUpdate();
}
void TSpreadsheetPanel::InsertRows(int at, int count) { FGrid.Model().InsertRows(at, count); }
void TSpreadsheetPanel::InsertCols(int at, int count) { FGrid.Model().InsertCols(at, count); }
void TSpreadsheetPanel::RemoveRows(int at, int count) { FGrid.Model().RemoveRows(at, count); }
void TSpreadsheetPanel::RemoveCols(int at, int count) { FGrid.Model().RemoveCols(at, count); }
void TSpreadsheetPanel::ClearCells(const grid::TGridRect& rect) { FGrid.Model().ClearCells(rect); }
void TSpreadsheetPanel::MergeCells(const grid::TGridRect& rect) { FGrid.Model().MergeCells(rect); }
void TSpreadsheetPanel::SplitCells(int col, int row) { FGrid.Model().SplitCells(col, row); }

// Also sets the button, so it stays right when the switch did not come from a click on it.
void TSpreadsheetPanel::SetShowFormulas(bool show) {
    FGrid.Model().SetShowFormulas(show);
    showForm->setChecked(show);
}

void TSpreadsheetPanel::SetFloatFormat(const QString& format) { FGrid.Model().SetFloatFormat(format.toStdU16String()); }

void TSpreadsheetPanel::SetEditing(bool on) {
    FGrid.Model().SetEditing(on);
    (on ? sedit : sselect)->setChecked(true);
}

// Panel and button change together, so a pressed button means that the decimals box is showing.
void TSpreadsheetPanel::ShowPrecisionPanel(bool show) {
    ppanel->setVisible(show);
    pbutton->setChecked(show);
}

// This and the next two methods do nothing when the window gave no hook.
void TSpreadsheetPanel::SetStatusText(const QString& text) {
    if (FHooks.StatusText) FHooks.StatusText(text);
}

void TSpreadsheetPanel::MarkChanged() {
    if (FHooks.MarkChanged) FHooks.MarkChanged();
}

void TSpreadsheetPanel::ReloadNote() {
    if (FHooks.Reload) FHooks.Reload();
}

void TSpreadsheetPanel::PrintRange(const grid::TGridRect& range, const QString& title) {
    QPrinter printer;
    // One uncollated copy is only the dialog's starting value, so it must be set before the dialog
    // opens.
    printer.setCopyCount(1);
    printer.setCollateCopies(false);
    QPrintDialog dialog(&printer, this);
    // The cells to print are fixed by the range passed in, so the dialog does not offer a choice
    // of pages.
    dialog.setOption(QAbstractPrintDialog::PrintPageRange, false);
    dialog.setOption(QAbstractPrintDialog::PrintCollateCopies, false);
    // Cancelling leaves before anything is sent to the printer.
    if (dialog.exec() != QDialog::Accepted) return;
    FGrid.PrintRange(printer, range, title);
}

bool TSpreadsheetPanel::AskRowColCount(int& colCount, int& rowCount) { return TRowColumnCountDialog::Run(colCount, rowCount, this); }
bool TSpreadsheetPanel::RunFunctionWizard(TFunctionWizard& wizard) { return TFunctionWizardDialog::Run(wizard, this); }

// As in the three methods that follow, a hook replaces the built-in box completely; the two are
// not shown together.
void TSpreadsheetPanel::Warn(const QString& text) {
    if (FHooks.Warn) FHooks.Warn(text);
    else QMessageBox::warning(this, QString(), text);
}

void TSpreadsheetPanel::Inform(const QString& text) {
    if (FHooks.Inform) FHooks.Inform(text);
    else QMessageBox::information(this, QString(), text);
}

bool TSpreadsheetPanel::Confirm(const QString& text) {
    if (FHooks.Confirm) return FHooks.Confirm(text);
    // Anything but Yes counts as a refusal, including closing the box.
    return QMessageBox::question(this, QString(), text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

bool TSpreadsheetPanel::AskText(const QString& caption, const QString& prompt, QString& value) {
    if (FHooks.AskText) return FHooks.AskText(caption, prompt, value);
    bool ok = false;
    const QString answer = QInputDialog::getText(this, caption, prompt, QLineEdit::Normal, value, &ok);
    // On Cancel the caller's value stays untouched. An empty answer confirmed with OK is still an
    // answer: value becomes empty and the result is true.
    if (ok) value = answer;
    return ok;
}

}  // namespace notebook
