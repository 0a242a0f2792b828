#pragma once
// TProgramEntryDialog: one entry of the Programs menu, a title and the program to start.
// "Try Program" starts it as the menu would; OK refuses an empty entry.
//
// StartProgram is how the menu starts a program: the stored path is run
// directly (no shell, no arguments), found on PATH when it holds no "/".
// Anything that is not an executable file gets a warning naming it.

#include <QDialog>

class QLineEdit;
class QPushButton;

namespace notebook {

class IPrompter;

// The program file path stands for: itself when it holds a "/", else the
// executable of that name on PATH. Empty when that is no executable file.
QString ProgramExecutable(const QString& path);
// Starts the program of path detached; false (after a warning) when it is
// no executable file or could not be started. A blank path does nothing.
bool StartProgram(const QString& path, IPrompter& prompter);

class TProgramEntryDialog : public QDialog {
    Q_OBJECT
public:
    TProgramEntryDialog(const QString& caption, QWidget* owner = nullptr);

    QLineEdit *title, *programa;
    QPushButton *browsebtn, *runbtn, *OKBtn, *CancelBtn;

private:
    void browsebtnClick();
    void runbtnClick();
    void OKBtnClick();
};

}  // namespace notebook
