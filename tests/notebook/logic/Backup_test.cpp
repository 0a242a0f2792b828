// What the backup commands decide before any file is touched.
#include "notebook/logic/Backup.h"

#include <gtest/gtest.h>

#include "TestSupport.h"

using namespace notebook;

namespace {
class TNoDialogs : public IBackupView {
public:
    QString AskBackupFile(const QString&) override { return QString(); }
    QString AskRestoreFile() override { return QString(); }
};
}  // namespace

TEST(Backup, ProposedArchiveNameIsTheDateAndTheNotebooksName) {
    TNoDialogs view;
    testsupport::TScriptedPrompter prompter;
    TPreferences prefs;
    prefs.NoteFolder = u"/home/u/Documents/MyVellumkeeps/"_qs;
    const TBackupCommands backup(view, prompter, prefs);
    const rtl::TDateTime march5 = rtl::EncodeDate(2017, 3, 5);
    prefs.AgendaMontFirst = true;
    EXPECT_EQ(backup.DefaultArchiveName(march5), u"3-5-2017_MyVellumkeeps"_qs);
    prefs.AgendaMontFirst = false;
    EXPECT_EQ(backup.DefaultArchiveName(march5), u"5-3-2017_MyVellumkeeps"_qs);
}
