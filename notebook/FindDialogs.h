#pragma once
// The find and replace dialogs of a note window, modeless like the platform's
// own: "Find what" with match case, whole word (hidden for spreadsheets) and,
// for finding, the direction; the replace dialog adds "Replace with" and its
// "Replace" and "Replace All" buttons. They only collect the options and
// signal the button pressed; the note window searches.

#include <QDialog>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace notebook {

class TFindDialog : public QDialog {
    Q_OBJECT
public:
    // withReplace makes the replace dialog (no direction; always down).
    explicit TFindDialog(bool withReplace, QWidget* owner = nullptr);
    QString FindText() const;
    QString ReplaceText() const;
    bool MatchCase() const;
    bool WholeWord() const;
    bool Down() const;
    void SetWholeWordVisible(bool visible);

    QLineEdit* findWhat = nullptr;
    QLineEdit* replaceWith = nullptr;  // only in the replace dialog
    QCheckBox* wholeWord = nullptr;
    QCheckBox* matchCase = nullptr;
    QRadioButton* up = nullptr;        // only in the find dialog
    QRadioButton* down = nullptr;
    QPushButton* findNext = nullptr;
    QPushButton* replace = nullptr;
    QPushButton* replaceAll = nullptr;

signals:
    void Find();
    // all: "Replace All" rather than "Replace".
    void Replace(bool all);
};

}  // namespace notebook
