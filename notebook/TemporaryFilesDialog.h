#pragma once
// TTemporaryFilesDialog: at shutdown, the decrypted temporary copies of external files,
// all checked; OK shreds the checked ones, Cancel keeps the program running.

#include <QDialog>
#include <QList>
#include <QStringList>

class QListWidget;
class QPushButton;

namespace notebook {

class TTemporaryFilesDialog : public QDialog {
    Q_OBJECT
public:
    explicit TTemporaryFilesDialog(QWidget* owner = nullptr);
    QListWidget* lista;
    QPushButton *CancelBtn, *OKBtn;
    // Fills lista with names, every one checked.
    void SetNames(const QStringList& names);
    QList<bool> Checked() const;

protected:
    void showEvent(QShowEvent* e) override;
};

// Shows TTemporaryFilesDialog for names; false on Cancel, else checked tells which are
// to be shredded (same order as names).
bool ShowTempFilesDialog(const QStringList& names, QList<bool>& checked, QWidget* owner = nullptr);

}  // namespace notebook
