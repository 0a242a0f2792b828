#include "notebook/SelectFolderDialog.h"

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "notebook/logic/NotebookNames.h"

using namespace notebook;
using namespace testsupport;

namespace {

const QString kNotEmpty = u"The folder that you selected is not Empty. Select or create an Empty folder."_qs;
const QString kInside =
    u"The folder that you selected is inside a Notebook Folder and because that it cannot be used!"_qs;

// A notebook as the tree builder leaves it: the fixed folders, a check file in a module folder.
void MakeNotebook(const QString& folder) {
    TPreferences p;
    p.NoteFolder = folder;
    AssignNotebookFolders(p);
    ASSERT_TRUE(CreateNotebookFolders(p));
    WriteText(p.ToDoFolder + QLatin1String(kCheckFileName), u"x"_qs);
}

}  // namespace

TEST(SelectFolder, TheChecksAndTheirExactWarnings) {
    TempDir dir;
    const QString docs = dir / u"Documents"_qs;
    QDir().mkpath(docs + u"/Empty"_qs);
    WriteText(docs + u"/Full/letter.txt"_qs, u"x"_qs);
    MakeNotebook(docs + u"/Existing"_qs);
    WriteText(dir / u"Other/Deep/a/b/"_qs + QLatin1String(kCheckFileName), u"x"_qs);  // a notebook far below
    MakeNotebook(dir / u"Outer"_qs);
    QDir().mkpath(dir / u"Outer/SomeFolder"_qs);
    QDir().mkpath(dir / u"Fresh/sub/"_qs + QLatin1String(kTrashFolderName));

    struct Case { QString location; QString name; bool open; QString warning; };
    const Case cases[] = {
        {docs, u"MyVellumkeeps"_qs, false, QString()},        // new folder
        {docs, u"  Empty  "_qs, false, QString()},            // existing empty folder, name trimmed
        {docs, u"Full"_qs, false, kNotEmpty},
        {docs, u"Full"_qs, true, QString()},                   // opening accepts a non-empty folder
        {docs, u"Existing"_qs, false, kNotEmpty},
        {docs, u"Existing"_qs, true, QString()},               // opening an existing notebook
        {dir.path, u"Other"_qs, true, kInside},                // a notebook lies below the target
        {dir.path, u"Fresh"_qs, true, kInside},                // ... one whose modules were never used
        {dir / u"Outer"_qs, u"New"_qs, false, kInside},        // the location is a notebook
        {dir / u"Outer/SomeFolder"_qs, u"New"_qs, false, kInside},  // ... or lies inside one
    };
    for (const Case& c : cases) {
        TScriptedPrompter prompter;
        TSelectFolderLogic logic(docs);
        logic.SetLocation(c.location);
        const bool accepted = logic.AcceptTarget(c.name, c.open, prompter);
        EXPECT_EQ(accepted, c.warning.isEmpty()) << c.location.toStdString() << " " << c.name.toStdString();
        EXPECT_EQ(prompter.Warnings, c.warning.isEmpty() ? QStringList() : QStringList{c.warning})
            << c.name.toStdString();
    }
}

TEST(SelectFolder, ResultCreatesTheFolderOrComesBackEmpty) {
    TempDir dir;
    TSelectFolderLogic logic(dir.path);
    logic.SetLocation(dir / u"a/b"_qs);
    EXPECT_EQ(logic.Result(u" Notes "_qs), dir / u"a/b/Notes/"_qs);
    EXPECT_TRUE(QDir(dir / u"a/b/Notes"_qs).exists());
    EXPECT_EQ(logic.Result(u"   "_qs), QString());
    WriteText(dir / u"file"_qs, u"x"_qs);
    logic.SetLocation(dir / u"file"_qs);  // a folder cannot be made below a file
    EXPECT_EQ(logic.Result(u"Notes"_qs), QString());
}

TEST(SelectFolder, ListsTheSubfoldersOfTheLocation) {
    TempDir dir;
    QDir().mkpath(dir / u"b"_qs);
    QDir().mkpath(dir / u"a"_qs);
    QDir().mkpath(dir / u".hidden"_qs);
    WriteText(dir / u"file.txt"_qs, u"x"_qs);
    TSelectFolderLogic logic(dir.path);
    EXPECT_EQ(logic.SubfolderNames(), (QStringList{u".hidden"_qs, u"a"_qs, u"b"_qs}));
}

TEST(SharedRoutines, FolderTests) {
    TempDir dir;
    QDir().mkpath(dir / u"empty"_qs);
    EXPECT_TRUE(FolderIsEmpty(dir / u"empty"_qs));
    WriteText(dir / u"full/.dot"_qs, u"x"_qs);
    EXPECT_FALSE(FolderIsEmpty(dir / u"full"_qs));
    EXPECT_FALSE(FolderIsEmpty(dir / u"missing"_qs));
    EXPECT_EQ(FolderName(u"/home/u/Notes/"_qs), u"Notes"_qs);
    EXPECT_EQ(FolderName(u"/home/u/Notes"_qs), u"Notes"_qs);
    EXPECT_EQ(IncludeTrailingPathDelimiter(u"/a//"_qs), u"/a/"_qs);

    // A link to a notebook elsewhere does not make a folder contain one.
    MakeNotebook(dir / u"elsewhere"_qs);
    QDir().mkpath(dir / u"plain"_qs);
    ASSERT_TRUE(QFile::link(dir / u"elsewhere"_qs, dir / u"plain/link"_qs));
    EXPECT_FALSE(FolderContainsNotebook(dir / u"plain"_qs));
    EXPECT_TRUE(FolderContainsNotebook(dir.path));
    EXPECT_TRUE(FolderLiesInNotebook(dir / u"elsewhere/sub/deeper"_qs));
    EXPECT_FALSE(FolderLiesInNotebook(dir / u"plain"_qs));
}
