#pragma once
// TFirstPasswordDialog: how an organizer module is protected when it is opened for the first
// time. The caller enables `usecu` only when exactly one password was entered and
// reads the checked choice after OK.

#include <QDialog>

class QRadioButton;

namespace notebook {

class TFirstPasswordDialog : public QDialog {
    Q_OBJECT
public:
    explicit TFirstPasswordDialog(QWidget* owner = nullptr);
    QRadioButton *nopa, *usecu, *usepa;
};

}  // namespace notebook
