#pragma once
// TMasterPasswordDialog, "Change Password Manager Master Password": the actual and the
// new password, "Show Passwords" and the on-screen keyboard beside each box.
// OK and Cancel only close it; the caller checks the texts.

#include <QDialog>

class QCheckBox;
class QLineEdit;

namespace organizer {

class IOrganizerHost;

class TMasterPasswordDialog : public QDialog {
    Q_OBJECT
public:
    TMasterPasswordDialog(QWidget* parent, IOrganizerHost& host);
    QLineEdit* EP1;
    QLineEdit* EP2;
    QLineEdit* EP3;  // the new password again
    QCheckBox* sp1;

private:
    int w = 0, h = 0;  // the size at creation: never narrower, never another height
};

}  // namespace organizer
