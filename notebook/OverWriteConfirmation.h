#pragma once
// TFOverWriteConfirmation: what to do with an item that already exists in the
// destination folder of a move or an export. Its four buttons end it with
// Cancel, Skip (No), Overwrite (Yes) and Overwrite All (Yes to all).

#include <QDialog>
#include <QString>

#include "notebook/logic/CommandViews.h"

class QLabel;
class QPushButton;

namespace notebook {

class TFOverWriteConfirmation : public QDialog {
    Q_OBJECT
public:
    explicit TFOverWriteConfirmation(QWidget* owner = nullptr);
    QLabel* docuname;
    QPushButton *CancelBtn, *SkipBtn, *OverwriteBtn, *OverwriteAllBtn;
    // The button's answer once the dialog ended (Cancel when closed otherwise).
    TOverwriteChoice Choice() const { return FChoice; }

protected:
    void showEvent(QShowEvent* e) override;

private:
    TOverwriteChoice FChoice = TOverwriteChoice::Cancel;
};

// Shows TFOverWriteConfirmation for name; "Skip" and "Overwrite All" are
// disabled unless several items are being processed.
TOverwriteChoice AskOverwriteConfirmation(const QString& name, bool several, QWidget* owner = nullptr);

}  // namespace notebook
