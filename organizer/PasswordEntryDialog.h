#pragma once
// TPasswordEntryDialog, "Edit Password Manager Entry": the group, the five texts, the
// password with show/hide, generator and quality bar, and the notes. Also the
// read-only "View" form of it.

#include <QDialog>

#include <functional>

#include "notebook/logic/ProgramState.h"

class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace organizer {

class IOrganizerHost;
class TPasswordManagerLogic;

class TPasswordEntryDialog : public QDialog {
    Q_OBJECT
public:
    // newGroup: the password manager's "Add New Group".
    TPasswordEntryDialog(QWidget* parent, TPasswordManagerLogic& pm, IOrganizerHost& host, std::function<void()> newGroup);

    QComboBox* grupos;
    QPushButton* newgroupbtn;
    QLineEdit* Etitle;
    QLineEdit* EUserName;
    QLineEdit* EEmail;
    QLineEdit* EURL;
    QLineEdit* EP1;
    QToolButton* showp;
    QToolButton* genp;
    QProgressBar* ProgressBar1;
    QPlainTextEdit* info;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;
    bool borrada = false;

    void shownota(const notebook::TVelKeep& entry);
    void loadnota(notebook::TVelKeep& entry) const;
    void CalculateQuality();
    void SetReadOnly();
    void showpClick();
    void genpClick();
    void newgroupbtnClick();

protected:
    // After shownota the title box has the focus with no text selected.
    void showEvent(QShowEvent* event) override;

private:
    int FTag = 0;
    TPasswordManagerLogic& FPm;
    IOrganizerHost& FHost;
    std::function<void()> FNewGroup;
};

}  // namespace organizer
