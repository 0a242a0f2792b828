#pragma once
// TFTableInsertColumns: the "Insert Columns" dialog: how many columns (1 to 99,
// 1 at first) and whether they go before the current column.

#include <QDialog>

class QCheckBox;
class QSpinBox;

namespace notebook {

class TFTableInsertColumns : public QDialog {
    Q_OBJECT
public:
    explicit TFTableInsertColumns(QWidget* owner = nullptr);
    int Count() const;
    bool Before() const;

    QSpinBox* howMany = nullptr;
    QCheckBox* before = nullptr;
};

}  // namespace notebook
