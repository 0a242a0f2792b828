/*
 * Shows a progress bar for a task that runs on the same thread. The task calls BeginProgress, then
 * StepProgress repeatedly, and EndProgress at the end; Cancel only sets FCancelled, which
 * StepProgress reports by returning false, so the task itself must stop.
 */
#include "notebook/ProgressDialog.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace notebook {

TFProgress::TFProgress(QWidget* owner) : QDialog(owner) {
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setModal(true);
    auto* v = new QVBoxLayout(this);
    caption = new QLabel(this);
    pbar = new QProgressBar(this);
    pbar->setMinimumWidth(320);
    cancelBtn = new QPushButton(u"Cancel"_qs, this);
    v->addWidget(caption);
    v->addWidget(pbar);
    v->addWidget(cancelBtn, 0, Qt::AlignHCenter);
    connect(cancelBtn, &QPushButton::clicked, this, [this] { FCancelled = true; });
}

void TFProgress::BeginProgress(const QString& text, int maximum) {
    FCancelled = false;
    setWindowTitle(text);
    caption->setText(text);
    // A negative maximum becomes 0, and a range of 0 to 0 makes QProgressBar show a busy
    // indicator.
    pbar->setRange(0, qMax(0, maximum));
    pbar->setValue(0);
    show();
    QApplication::processEvents();
}

bool TFProgress::StepProgress(int position) {
    // QProgressBar ignores values outside its range, so 120 of 100 is brought down to 100 to keep
    // the bar moving.
    pbar->setValue(qBound(pbar->minimum(), position, pbar->maximum()));
    QApplication::processEvents();
    return !FCancelled;
}

void TFProgress::EndProgress() { hide(); }

// Does not call QDialog::reject, so the window stays visible until the task calls EndProgress.
void TFProgress::reject() { FCancelled = true; }

}  // namespace notebook
