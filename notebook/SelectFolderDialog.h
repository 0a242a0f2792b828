#pragma once
// Choice of the notebook folder ("Select Notebook Folder"): a location, a folder
// name below it, and whether an existing notebook is opened instead of creating a
// new one. TSelectFolderLogic holds the checks and the result; TSelectFolderDialog is
// the dialog over it; SelectNotebookFolder runs the dialog.

#include <QDialog>
#include <QString>
#include <QStringList>

class QCheckBox;
class QComboBox;
class QLineEdit;

namespace notebook {

class IPrompter;

class TSelectFolderLogic {
public:
    static const QString NotEmptyWarning;
    static const QString InsideNotebookWarning;

    explicit TSelectFolderLogic(const QString& documentsFolder);

    const QString& Location() const { return FLocation; }
    void SetLocation(const QString& location) { FLocation = location; }
    // Names of the folders directly below the location, sorted.
    QStringList SubfolderNames() const;
    // The "&OK" check: warns and returns false while the dialog must stay open.
    bool AcceptTarget(const QString& name, bool openExisting, IPrompter& prompter) const;
    // After OK: location + name + "/", created with its parents when missing;
    // empty for a blank name or a folder that cannot be created.
    QString Result(const QString& name) const;
    QString Target(const QString& name) const;

private:
    QString FLocation;
};

class TSelectFolderDialog : public QDialog {
    Q_OBJECT
public:
    TSelectFolderDialog(const QString& documentsFolder, IPrompter& prompter, QWidget* parent = nullptr);
    QString Result() const { return FResult; }

private:
    void BrowseClick();
    void OKClick();
    void FillNames();

    TSelectFolderLogic FLogic;
    IPrompter& FPrompter;
    QString FDocuments;
    QString FResult;
    QLineEdit* folderlocation;
    QComboBox* foldername;
    QCheckBox* op;
};

// Runs the dialog; the chosen folder with a trailing "/", or empty.
QString SelectNotebookFolder(const QString& documentsFolder, IPrompter& prompter, QWidget* parent = nullptr);

}  // namespace notebook
