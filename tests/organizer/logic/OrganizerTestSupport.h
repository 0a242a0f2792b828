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

#include "notebook/logic/ProgramState.h"
#include "notebook/logic/Prompter.h"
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

// The application object and the name tables, as the program has them at start.
inline void StartProgram() {
    if (!QCoreApplication::instance()) {
        static int argc = 1;
        static char name[] = "vellumkeep-tests";
        static char* argv[] = {name, nullptr};
        new QCoreApplication(argc, argv);
    }
    notebook::ResetGlobals();
    notebook::FillNameTables();
}

// Decrypts a file of the notebook's format with openssl (AES-256: CBC, stealing
// for a ragged tail, 8-bit CFB below a block), inflates it with zlib and
// leaves the plain stream in p, with take(fmt) and text() reading
// little-endian fields and counted UTF-16 strings from pos (a python3 -c
// prefix; argv: file, password).
inline const std::string kNoteFileDecryptPy = R"PY(
import hashlib, struct, subprocess, sys, zlib
def ossl(args, data):
    return subprocess.run(['openssl', 'enc', '-d'] + args, input=data, stdout=subprocess.PIPE, check=True).stdout
def xor(a, b): return bytes(x ^ y for x, y in zip(a, b))
data = open(sys.argv[1], 'rb').read()
d = hashlib.sha1(sys.argv[2].encode('cp1252')).digest()
k = (d + d[:12]).hex()
iv, body = data[:8] + bytes(8), data[8:]
cbc = lambda v, b: ossl(['-aes-256-cbc', '-nopad', '-K', k, '-iv', v.hex()], b) if b else b''
ecb = lambda b: ossl(['-aes-256-ecb', '-nopad', '-K', k], b)
L = len(body)
if L < 16: plain = ossl(['-aes-256-cfb8', '-K', k, '-iv', iv.hex()], body)
elif L % 16 == 0: plain = cbc(iv, body)
else:
    n, m = L // 16, L % 16
    head = body[:16 * (n - 1)]
    v = head[-16:] if head else iv
    x, ys = body[16 * (n - 1):16 * n], body[16 * n:]
    z = xor(ecb(x), v)
    plain = cbc(iv, head) + xor(ecb(ys + z[m:]), v) + z[:m]
p = zlib.decompress(plain)
pos = 0
def take(fmt):
    global pos
    v = struct.unpack_from('<' + fmt, p, pos); pos += struct.calcsize('<' + fmt); return v[0]
def text():
    n = take('i'); global pos
    s = p[pos:pos + 2 * n].decode('utf-16-le'); pos += 2 * n; return s
)PY";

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
    std::vector<QString> Clipboard;  // every text handed to the timed clipboard
    void CopyToClip(const QString& text) override { Clipboard.push_back(text); }
    QStringList Status;  // every text for the main window's status bar
    void ShowStatus(const QString& text) override { Status << text; }
};

}  // namespace orgtest
