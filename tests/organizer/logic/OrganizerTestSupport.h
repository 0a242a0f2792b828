#pragma once
// Helpers of the organizer tests: a temporary tasks folder (the notebook tests' own), the
// application object, and scripted stand-ins for the prompter and the host
// that log what they were asked.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QString>

#include <deque>
#include <ostream>
#include <string>
#include <vector>

#include "crypto/NoteCipher.h"
#include "notebook/logic/Prompter.h"
#include "notebook/logic/global.h"
#include "organizer/logic/OrganizerHost.h"
#include "tests/notebook/logic/TestSupport.h"

namespace orgtest {

// The notebook tests' temporary folder, named as a folder setting is: with a trailing "/".
struct TempDir {
    testsupport::TempDir Folder;
    QString path = Folder.path + u'/';
};

using testsupport::ReadBytes;
using testsupport::WriteBytes;

// The application object, the name tables and compression, as the program has them at start.
inline void StartProgram() {
    if (!QCoreApplication::instance()) {
        static int argc = 1;
        static char name[] = "vellumkeep-tests";
        static char* argv[] = {name, nullptr};
        new QCoreApplication(argc, argv);
    }
    crypto::CompressNotes = true;
    notebook::ResetGlobals();
    notebook::FillNameTables();
}

class TLogPrompter : public notebook::IPrompter {
public:
    std::vector<QString> Warnings, Informations, Questions;
    std::deque<bool> Answers;  // Confirm answers; No when empty
    void Warn(const QString& t) override { Warnings.push_back(t); }
    void Inform(const QString& t) override { Informations.push_back(t); }
    bool Confirm(const QString& t) override {
        Questions.push_back(t);
        if (Answers.empty()) return false;
        const bool a = Answers.front();
        Answers.pop_front();
        return a;
    }
    bool AskText(const QString&, const QString&, QString&) override { return false; }
    bool AskPassword(const QString&, const QString&, QString&) override { return false; }
};

class TScriptedHost : public organizer::IOrganizerHost {
public:
    std::deque<QString> Passwords;  // AskPassword answers; empty = cancelled
    std::vector<int> AskedKinds;
    organizer::TFirstPasswordChoice FirstChoice = organizer::TFirstPasswordChoice::Cancel;
    organizer::TPasswordChange Change;
    int TreeRebuilds = 0;
    QStringList Keys;

    QString AskPassword(int kind) override {
        AskedKinds.push_back(kind);
        if (Passwords.empty()) return QString();
        QString p = Passwords.front();
        Passwords.pop_front();
        return p;
    }
    organizer::TFirstPasswordChoice ChooseFirstPassword(bool) override { return FirstChoice; }
    organizer::TPasswordChange ChangePassword(bool, int) override { return Change; }
    void PopulateTreeView() override { ++TreeRebuilds; }
    void ShowPreferences(int) override {}
    QStringList& AlarmKeys() override { return Keys; }
};

}  // namespace orgtest
