#pragma once
// The engine's "Database authentication" dialog: a masked password edit and
// an empty name label, OK (default) and Cancel. The database component reaches
// it only through ICVXEngineDialogs (TCVXQtEngineDialogs below).

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace dbengine {

class TCVXPassDialog : public QDialog {
    Q_OBJECT
public:
    explicit TCVXPassDialog(QWidget* parent = nullptr);

    QLineEdit* Pass;
    QLabel* lbName;
    QPushButton* btnOK;
    QPushButton* btnCancel;
};

}  // namespace dbengine
