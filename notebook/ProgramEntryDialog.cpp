/*
 * Turns a typed program path into an executable file, starts it, and provides the dialog in which
 * a title and such a path are entered. The dialog's trial button goes through StartProgram, which
 * resolves the path with ProgramExecutable and reports failures to the prompter it is given. OK
 * checks both texts first and closes the dialog only if there is no refusal; the owner then reads
 * them from the public fields.
 */
#include "notebook/ProgramEntryDialog.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>

#include "notebook/logic/ProgramsMenu.h"
#include "notebook/logic/Prompter.h"

namespace notebook {

QString ProgramExecutable(const QString& path) {
    const QString p = path.trimmed();
    if (p.isEmpty()) return QString();
    // The whole text is taken as one name, so "tool -x" is looked up as a file of that name and
    // not split into a program and an argument.
    if (!p.contains(u'/')) return QStandardPaths::findExecutable(p);
    const QFileInfo info(p);
    // isFile is tested too because directories can also carry the execute permission. A relative
    // path such as "bin/tool" is resolved against the current directory.
    return info.isFile() && info.isExecutable() ? info.absoluteFilePath() : QString();
}

bool StartProgram(const QString& path, IPrompter& prompter) {
    const QString p = path.trimmed();
    if (p.isEmpty()) return false;
    const QString exe = ProgramExecutable(p);
    if (exe.isEmpty()) {
        prompter.Warn(u"The program \"%1\" cannot be started: it is not an executable file."_qs.arg(p));
        return false;
    }
    // A file may pass the checks above and still fail to start, so this case has its own warning.
    // The program runs detached and goes on after the notebook closes.
    if (!QProcess::startDetached(exe, {})) {
        prompter.Warn(u"The program \"%1\" could not be started."_qs.arg(p));
        return false;
    }
    return true;
}

TProgramEntryDialog::TProgramEntryDialog(const QString& caption, QWidget* owner) : QDialog(owner) {
    setWindowTitle(caption);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    auto* grid = new QGridLayout(this);
    title = new QLineEdit(this);
    programa = new QLineEdit(this);
    programa->setMinimumWidth(300);
    browsebtn = new QPushButton(u"Browse"_qs, this);
    runbtn = new QPushButton(u"Try Program"_qs, this);
    OKBtn = new QPushButton(u"&OK"_qs, this);
    OKBtn->setDefault(true);
    CancelBtn = new QPushButton(u"Cancel"_qs, this);
    grid->addWidget(new QLabel(u"Title"_qs, this), 0, 0);
    grid->addWidget(title, 0, 1, 1, 2);
    grid->addWidget(new QLabel(u"Program Location"_qs, this), 1, 0);
    grid->addWidget(programa, 1, 1);
    grid->addWidget(browsebtn, 1, 2);
    auto* row = new QHBoxLayout;
    row->addWidget(runbtn);
    row->addStretch();
    row->addWidget(OKBtn);
    row->addWidget(CancelBtn);
    grid->addLayout(row, 2, 0, 1, 3);
    connect(browsebtn, &QPushButton::clicked, this, &TProgramEntryDialog::browsebtnClick);
    connect(runbtn, &QPushButton::clicked, this, &TProgramEntryDialog::runbtnClick);
    connect(OKBtn, &QPushButton::clicked, this, &TProgramEntryDialog::OKBtnClick);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
}

void TProgramEntryDialog::browsebtnClick() {
    const QString file = QFileDialog::getOpenFileName(this, u"Select Executable Program"_qs, programa->text(),
                                                      u"All Files (*)"_qs);
    // A cancelled file dialog returns an empty name, and the path already typed is kept.
    if (!file.isEmpty()) programa->setText(file);
}

void TProgramEntryDialog::runbtnClick() { StartProgram(programa->text(), Prompter()); }

void TProgramEntryDialog::OKBtnClick() {
    const QString refusal = ProgramEntryRefusal(title->text(), programa->text());
    if (!refusal.isEmpty()) {
        Prompter().Warn(refusal);
        // Returning without accept keeps the dialog open with the typed texts, so the user can
        // correct them.
        return;
    }
    accept();
}

}  // namespace notebook
