#pragma once
// TInsertTableDialog: the "Insert Table" dialog: numbers of columns and rows (1 to 99,
// 2 each at first) and whether the table has borders ("Yes" at first). Esc
// closes it as cancelled; the caller reads the choice after OK.

#include <QDialog>

class QRadioButton;
class QSpinBox;

namespace notebook {

class TInsertTableDialog : public QDialog {
    Q_OBJECT
public:
    explicit TInsertTableDialog(QWidget* owner = nullptr);
    int Columns() const;
    int Rows() const;
    bool Border() const;

    QSpinBox* cols = nullptr;
    QSpinBox* rows = nullptr;
    QRadioButton* borderYes = nullptr;
    QRadioButton* borderNo = nullptr;
};

}  // namespace notebook
