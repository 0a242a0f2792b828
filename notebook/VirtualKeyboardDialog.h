#pragma once
// An on-screen keyboard for typing a password without the physical keyboard.
// Its keys never take the focus, so a click types into whichever edit has it.

#include <QDialog>

class QCheckBox;
class QGridLayout;
class QLineEdit;
class QPushButton;

namespace notebook {

class TVirtualKeyboardDialog : public QDialog {
    Q_OBJECT
public:
    explicit TVirtualKeyboardDialog(QWidget* owner = nullptr);
    QLineEdit* pw;
    QCheckBox* hidepw;
    // The key that types ch (space for " "); null when there is none.
    QPushButton* KeyFor(QChar ch) const;
    void ShowPasswordClick();

private:
    void TypeKey(const QString& text);
    void RelabelKeys();
    bool FShift = false;
    QList<QPushButton*> FKeys;
};

}  // namespace notebook
