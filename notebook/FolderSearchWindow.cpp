/*
 * Runs a folder search from a modeless window and shows its progress and results. The search runs
 * inside findBtnClick, on the same thread, and reports back to this object through the
 * IProgressView methods. StepProgress lets waiting events through, so clicks and keys arrive in
 * the middle of a search; FRunning and FCancelled keep that in order.
 */
#include "notebook/FolderSearchWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "notebook/logic/Prompter.h"

namespace notebook {

TFolderSearchWindow::TFolderSearchWindow(QWidget* owner) : QDialog(owner) {
    setWindowTitle(QString::fromLatin1(kFolderSearchCaption));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::WindowStaysOnTopHint);
    setModal(false);
    auto* v = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(u"Search what:"_qs, this));
    texto = new QLineEdit(this);
    row->addWidget(texto, 1);
    findBtn = new QPushButton(u"Find"_qs, this);
    // Without this a dialog would also press the button on Enter, next to the returnPressed
    // connection below, and one key would ask for two searches.
    findBtn->setAutoDefault(false);
    row->addWidget(findBtn);
    v->addLayout(row);
    auto* boxes = new QHBoxLayout;
    mww = new QCheckBox(u"Match Whole Word"_qs, this);
    mww->setToolTip(u"This option only applies to text documents!"_qs);
    mc = new QCheckBox(u"Match Case"_qs, this);
    boxes->addWidget(mww);
    boxes->addWidget(mc);
    boxes->addStretch();
    v->addLayout(boxes);
    ListBox1 = new QListWidget(this);
    v->addWidget(ListBox1, 1);
    pbar = new QProgressBar(this);
    pbar->hide();
    v->addWidget(pbar);
    cancelBtn = new QPushButton(u"Cancel"_qs, this);
    cancelBtn->setAutoDefault(false);
    cancelBtn->hide();
    v->addWidget(cancelBtn, 0, Qt::AlignHCenter);
    resize(420, 360);
    connect(findBtn, &QPushButton::clicked, this, &TFolderSearchWindow::findBtnClick);
    connect(texto, &QLineEdit::returnPressed, this, &TFolderSearchWindow::findBtnClick);
    connect(cancelBtn, &QPushButton::clicked, this, &TFolderSearchWindow::cancelBtnClick);
    connect(ListBox1, &QListWidget::itemDoubleClicked, this, &TFolderSearchWindow::ListBox1DblClick);
}

// The caption is read after FSearch.Init because it comes from the search object, which must know
// the folder first.
void TFolderSearchWindow::init(const TActualFolder& folder, const QStringList& titles) {
    ListBox1->clear();
    texto->clear();
    FSearch.Init(folder, titles);
    setWindowTitle(FSearch.Caption());
    show();
    raise();
}

void TFolderSearchWindow::findBtnClick() {
    // A second click can arrive through processEvents while Find is still on the stack; it must
    // not start a nested search.
    if (FRunning) return;
    FRunning = true;
    const TFolderSearchResult r = FSearch.Find(texto->text(), mc->isChecked(), mww->isChecked());
    FRunning = false;
    if (r == TFolderSearchResult::Blank) {
        QApplication::beep();
        return;
    }
    ListBox1->clear();
    ListBox1->addItems(FSearch.ResultTitles());
    // A note that could not be read is not silently taken for one without the text.
    if (const int n = FSearch.Unreadable(); n > 0)
        Prompter().Warn(u"%1 note(s) of this folder could not be read and were not searched."_qs.arg(n));
}

void TFolderSearchWindow::ListBox1DblClick() {
    const QString file = FSearch.OpenableResult(ListBox1->currentRow());
    if (file.isEmpty() || !OnOpenNote) return;
    OnOpenNote(file, TFindRequest{texto->text().trimmed(), mc->isChecked(), mww->isChecked()});
}

// Override cursors are stacked by Qt, so each call needs its EndProgress.
void TFolderSearchWindow::BeginProgress(const QString&, int maximum) {
    FCancelled = false;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    ListBox1->clear();
    pbar->setRange(0, qMax(0, maximum));
    pbar->setValue(0);
    pbar->show();
    cancelBtn->show();
}

// Events are handled first, so a Cancel click waiting now already shows in this step's result;
// false asks the search to stop.
bool TFolderSearchWindow::StepProgress(int position) {
    QApplication::processEvents();
    pbar->setValue(qBound(pbar->minimum(), position, pbar->maximum()));
    return !FCancelled;
}

void TFolderSearchWindow::EndProgress() {
    pbar->hide();
    cancelBtn->hide();
    QApplication::restoreOverrideCursor();
}

// Closing by the title bar arrives here too. During a search only the flag is set and the window
// stays open; the next StepProgress reports it.
void TFolderSearchWindow::reject() {
    if (FRunning) {
        FCancelled = true;
        return;
    }
    QDialog::reject();
}

}  // namespace notebook
