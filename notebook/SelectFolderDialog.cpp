/*
 * Lets the user choose a parent folder and a name for a notebook, checks the combination and
 * returns the resulting path. TSelectFolderLogic holds the location and the rules without any
 * widgets; the dialog passes it the typed name and shows what it finds. OK first calls
 * AcceptTarget, which may warn and refuse, and then Result, which creates the folder if needed.
 * SelectNotebookFolder runs all this and returns an empty string on Cancel.
 */
#include "notebook/SelectFolderDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "notebook/logic/Prompter.h"
#include "notebook/logic/SharedRoutines.h"
#include "platform/rtl/SysUtils.h"

namespace notebook {

const QString TSelectFolderLogic::NotEmptyWarning =
    u"The folder that you selected is not Empty. Select or create an Empty folder."_qs;
const QString TSelectFolderLogic::InsideNotebookWarning =
    u"The folder that you selected is inside a Notebook Folder and because that it cannot be used!"_qs;

namespace {
QString TrimName(const QString& name) {
    return QString::fromStdU16String(rtl::Trim(name.toStdU16String()));
}
}  // namespace

TSelectFolderLogic::TSelectFolderLogic(const QString& documentsFolder) : FLocation(documentsFolder) {}

QStringList TSelectFolderLogic::SubfolderNames() const {
    // Hidden folders are listed as well, and the "." and ".." entries are left out.
    return QDir(FLocation).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

QString TSelectFolderLogic::Target(const QString& name) const {
    // The name is trimmed and the path ends in a slash: location "/home/docs" and name " Work "
    // give "/home/docs/Work/".
    return IncludeTrailingPathDelimiter(FLocation) + TrimName(name) + u'/';
}

bool TSelectFolderLogic::AcceptTarget(const QString& name, bool openExisting, IPrompter& prompter) const {
    const QString target = Target(name);
    const QFileInfo info(target);
    // A folder that does not exist yet or is empty passes. One with content passes only when the
    // user asked to open an existing notebook.
    if (info.exists() && !FolderIsEmpty(target) && !openExisting) {
        prompter.Warn(NotEmptyWarning);
        return false;
    }
    // A notebook may neither sit inside another one nor hold one below it; an
    // existing notebook chosen for opening naturally has its own check files.
    const bool nested = FolderLiesInNotebook(FLocation) ||
                        (info.isDir() && !IsNotebookFolder(target) && FolderContainsNotebook(target));
    if (nested) {
        prompter.Warn(InsideNotebookWarning);
        return false;
    }
    return true;
}

// This creates the folder, with any missing parents, so it is to be called only after AcceptTarget
// has agreed. A blank name or a failed creation gives an empty string.
QString TSelectFolderLogic::Result(const QString& name) const {
    if (TrimName(name).isEmpty()) return QString();
    const QString target = Target(name);
    if (QFileInfo(target).isDir() || QDir().mkpath(target)) return target;
    return QString();
}

TSelectFolderDialog::TSelectFolderDialog(const QString& documentsFolder, IPrompter& prompter, QWidget* parent)
    : QDialog(parent), FLogic(documentsFolder), FPrompter(prompter), FDocuments(documentsFolder) {
    setWindowTitle(u"Select Notebook Folder"_qs);
    setModal(true);
    // The widgets below are made without a parent; the layout installed on the dialog makes them
    // its children, and they are deleted with it.
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(u"Please select the location and name for the Notebook where your notes will be saved"_qs));
    layout->addWidget(new QLabel(u"Select the Folder where the Notebook will be created"_qs));
    auto* row = new QHBoxLayout;
    folderlocation = new QLineEdit(documentsFolder);
    folderlocation->setReadOnly(true);
    folderlocation->setMinimumWidth(360);
    auto* browse = new QPushButton(u"Browse"_qs);
    row->addWidget(folderlocation);
    row->addWidget(browse);
    layout->addLayout(row);
    layout->addWidget(new QLabel(u"Type or Select the Notebook Folder Name"_qs));
    foldername = new QComboBox;
    foldername->setEditable(true);
    layout->addWidget(foldername);
    layout->addWidget(new QLabel(u"(If you select an already existing folder for a New Notebook, it should be empty"_qs));
    op = new QCheckBox(u"Open Notebook instead creating a New One"_qs);
    layout->addWidget(op);
    auto* buttons = new QHBoxLayout;
    auto* ok = new QPushButton(u"&OK"_qs);
    auto* cancel = new QPushButton(u"Cancel"_qs);
    ok->setDefault(true);
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    FillNames();
    foldername->setEditText(u"MyVellumkeeps"_qs);
    connect(browse, &QPushButton::clicked, this, &TSelectFolderDialog::BrowseClick);
    connect(ok, &QPushButton::clicked, this, &TSelectFolderDialog::OKClick);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TSelectFolderDialog::FillNames() {
    // Clearing the box also wipes its edit text, and adding items to the empty box selects the
    // first one. The typed name is saved here and put back at the end, so a change of location
    // does not lose it.
    const QString text = foldername->currentText();
    foldername->clear();
    foldername->addItems(FLogic.SubfolderNames());
    foldername->setEditText(text);
}

void TSelectFolderDialog::BrowseClick() {
    // Browsing starts in the documents folder each time, not in the location chosen last.
    const QString dir = QFileDialog::getExistingDirectory(this, u"Select a directory"_qs, FDocuments);
    if (dir.isEmpty()) return;
    // The location has to change before FillNames, which lists the subfolders of the one stored in
    // FLogic.
    FLogic.SetLocation(dir);
    folderlocation->setText(dir);
    FillNames();
}

void TSelectFolderDialog::OKClick() {
    const QString name = foldername->currentText();
    // After a refusal the dialog stays open, so another name or location can be tried.
    if (!FLogic.AcceptTarget(name, op->isChecked(), FPrompter)) return;
    // If this comes back empty, the dialog still closes with OK, and the caller of
    // SelectNotebookFolder gets the same empty string as after Cancel.
    FResult = FLogic.Result(name);
    accept();
}

QString SelectNotebookFolder(const QString& documentsFolder, IPrompter& prompter, QWidget* parent) {
    TSelectFolderDialog dialog(documentsFolder, prompter, parent);
    if (dialog.exec() != QDialog::Accepted) return QString();
    return dialog.Result();
}

}  // namespace notebook
