#pragma once
// TRowColumnCountDialog, "Spreadsheet Row & Column Count": two counts from 2 to 1000. A
// grid already larger than 1000 keeps its count as the upper bound, so OK
// without a change never cuts rows or columns off.

#include <QDialog>

class QSpinBox;

namespace notebook {

class TRowColumnCountDialog : public QDialog {
    Q_OBJECT
public:
    TRowColumnCountDialog(int colCount, int rowCount, QWidget* owner = nullptr);

    QSpinBox* rows;
    QSpinBox* cols;

    // Shows the dialog modally with the given counts; on OK they hold the new
    // counts and the answer is true.
    static bool Run(int& colCount, int& rowCount, QWidget* owner);
};

}  // namespace notebook
