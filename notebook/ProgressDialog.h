#pragma once
// TFProgress: the progress of a long file task (a backup, a restore) with a
// Cancel button. It is shown modal while the task runs on the main thread;
// each step lets the window handle its events, so Cancel can be pressed.

#include <QDialog>

#include "notebook/logic/Progress.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace notebook {

class TFProgress : public QDialog, public IProgressView {
    Q_OBJECT
public:
    explicit TFProgress(QWidget* owner = nullptr);

    void BeginProgress(const QString& caption, int maximum) override;
    bool StepProgress(int position) override;
    void EndProgress() override;
    bool Cancelled() const { return FCancelled; }

    QLabel* caption;
    QProgressBar* pbar;
    QPushButton* cancelBtn;

protected:
    void reject() override;  // Escape and the close box cancel as the button does

private:
    bool FCancelled = false;
};

}  // namespace notebook
