// The contacts module without its window: unlocking, the group list on disk
// (checked by an independent reader), groups identified by their icon,
// filtering, the contact text and export layout, the grid columns, and the
// password change with the database re-keyed before the files.

#include <gtest/gtest.h>

#include <QFileInfo>

#include <algorithm>

#include "notebook/logic/SafeFiles.h"
#include "notebook/logic/SharedRoutines.h"
#include "organizer/logic/ContactsLogic.h"
#include "organizer/logic/PasswordManagerLogic.h"
#include "tests/common/Command.h"
#include "tests/organizer/logic/ContactsStoreKinds.h"
#include "tests/organizer/logic/OrganizerTestSupport.h"

using notebook::kBuiltInPassPhrase;
using organizer::TContact;
using organizer::TContactsLogic;

namespace {

// The helper script leaves the decrypted bytes in p. They are printed as hex because the separator
// byte 0xAC isn't valid UTF-8 text on its own.
const std::string kRawOracle = orgtest::kNoteFileDecryptPy + "print(p.hex())\n";

// Group 2 is the icon of UNDEFINED, so a contact made without a group belongs there.
TContact Person(const QString& last, const QString& first, int group = 2) {
    TContact c;
    c.Text[organizer::cfLastName] = last;
    c.Text[organizer::cfFirstName] = first;
    c.Group = group;
    return c;
}

// Each test runs once per store kind. Modules are made inside the tests on the fixture's Store and
// Prompter, which outlive them.
class ContactsTest : public ::testing::TestWithParam<orgtest::TContactsStoreKind> {
protected:
    void SetUp() override {
        orgtest::StartProgram();
        notebook::SetPrompter(&Prompter);
    }
    // The program-wide pointer leads to a member of this fixture and has to be taken back before
    // the fixture is destroyed.
    void TearDown() override { notebook::SetPrompter(nullptr); }

    // An open module with the groups Work (icon 5), Home (3) and Team (5).
    std::unique_ptr<TContactsLogic> Open(const QString& password = QStringLiteral("pw")) {
        // A fresh module has only ALL and UNDEFINED. Loading succeeds without a group file, as an
        // absent file just means that there are no groups of one's own.
        auto logic = std::make_unique<TContactsLogic>(Dir.path, password, Store, Prompter);
        logic->OpenDatabase();
        EXPECT_TRUE(logic->loadgroups());
        return logic;
    }
    // Work and Team share icon 5 on purpose of the sharing tests. New groups go to the end, so
    // these stand at positions 2, 3 and 4 behind the built-in ones until the list is loaded again.
    void AddThreeGroups(TContactsLogic& c) {
        c.AddGroup(u"Work"_qs, 5);
        c.AddGroup(u"Home"_qs, 3);
        c.AddGroup(u"Team"_qs, 5);
    }
    // Reads through the store's own record count, so the result follows the filter in force and
    // the order by last name.
    QStringList Shown() const {
        QStringList out;
        for (int r = 0; r < Store.RecordCount(); ++r) out << Store.Record(r).Text[organizer::cfLastName];
        return out;
    }
    std::vector<int> ShownGroups() const {
        std::vector<int> out;
        for (int r = 0; r < Store.RecordCount(); ++r) out.push_back(Store.Record(r).Group);
        return out;
    }
    // Returns the bytes as they are on disk, still encrypted, so two calls can prove that the file
    // wasn't written in between.
    QByteArray GroupFile() const {
        QByteArray b;
        notebook::ReadWholeFile(Dir.path + QLatin1String(organizer::kGroupListFileName), b);
        return b;
    }
    // Latin-1 maps each byte to one character, so the separator 0xAC survives. The marker text
    // makes a failed decryption look different from an empty list.
    QString DecryptedGroups(const QString& password) const {
        QByteArray plain;
        if (!notebook::DecryptFromBytes(GroupFile(), password, plain)) return u"<does not decrypt>"_qs;
        return QString::fromLatin1(plain);
    }

    orgtest::TempDir Dir;
    orgtest::TLogPrompter Prompter;
    orgtest::TScriptedHost Host;
    orgtest::TProbeStore Store{GetParam().Make()};
};

}  // namespace

TEST_P(ContactsTest, DatabaseOpensUnderTheModulePasswordOrNone) {
    auto a = Open(u"secret"_qs);
    EXPECT_EQ(Store.Password(), u"secret"_qs);
    EXPECT_EQ(Store.FileName(), Dir.path + u"contactsdb_Yt6Rm2QwXk9PzL4aH"_qs);
    EXPECT_EQ(QString::fromLatin1(organizer::kContactsDatabaseFileName).size(), 28);
    a->Close();
    orgtest::TempDir otherDir;
    orgtest::TProbeStore other{GetParam().Make()};
    // Has its own directory and store, so nothing of the first module's password can reach it.
    TContactsLogic b(otherDir.path, kBuiltInPassPhrase, other, Prompter);
    b.OpenDatabase();
    EXPECT_TRUE(other.Password().isEmpty());  // the built-in pass phrase never reaches the database
}

TEST_P(ContactsTest, GroupListIsSortedWithBuiltInsInFrontAndRoundTrips) {
    {
        // The block drops the first module before the second one loads, so the groups can only
        // come from the file.
        auto c = Open();
        AddThreeGroups(*c);
        c->AddGroup(u"alpha"_qs, 9);
        EXPECT_TRUE(c->changed);
        ASSERT_TRUE(c->savegroups());
        EXPECT_FALSE(c->changed);
    }
    if (vktest::HaveTool("openssl")) {
        // Decrypts the file without the program's own code, so an error made alike in writing and
        // reading would still show. The built-in groups aren't in the file.
        const auto r = vktest::RunCommand({"python3", "-c", kRawOracle,
                                           (Dir.path + QLatin1String(organizer::kGroupListFileName)).toStdString(), "pw"});
        ASSERT_TRUE(r.Ok()) << r.Err;
        // "name¬icon" CR LF in Windows-1252, in the order of the list.
        EXPECT_EQ(r.Out, QByteArray("Work\xac" "5\r\nHome\xac" "3\r\nTeam\xac" "5\r\nalpha\xac" "9\r\n").toHex().toStdString() + "\n");
    }
    // Both modules work on the same Store, so it is closed before Open opens it again.
    Store.Close();
    auto again = Open();
    // Sorting happens on loading and ignores case: alpha comes before Home, while by character
    // codes it would come last. The two built-in groups keep their places in front.
    EXPECT_EQ(again->groups, QStringList({u"ALL"_qs, u"UNDEFINED"_qs, u"alpha"_qs, u"Home"_qs, u"Team"_qs, u"Work"_qs}));
    // The icons move along with their names; the two lists belong together by position.
    EXPECT_EQ(again->groupicons, (std::vector<int>{0, 2, 9, 3, 5, 5}));
    EXPECT_EQ(again->SelectedGroup, organizer::kContactsAll);
    // Sorting changes the order against the file but doesn't count as a change to be saved.
    EXPECT_FALSE(again->changed);
}

TEST_P(ContactsTest, OnlyBuiltInGroupsShredTheList) {
    auto c = Open();
    c->AddGroup(u"Work"_qs, 5);
    ASSERT_TRUE(c->savegroups());
    ASSERT_TRUE(QFileInfo::exists(Dir.path + QLatin1String(organizer::kGroupListFileName)));
    Prompter.Answers = {true};
    // Position 2 is the first group that isn't built in.
    ASSERT_TRUE(c->DeleteGroup(2));
    // With nothing of one's own left, saving still succeeds and removes the file, and the next
    // loading takes its absence as the built-in groups alone.
    ASSERT_TRUE(c->savegroups());
    EXPECT_FALSE(QFileInfo::exists(Dir.path + QLatin1String(organizer::kGroupListFileName)));
}

TEST_P(ContactsTest, UnreadableGroupListOpensNothingAndStaysUntouched) {
    {
        auto c = Open(u"one"_qs);
        c->AddGroup(u"Work"_qs, 5);
        ASSERT_TRUE(c->savegroups());
    }
    const QByteArray before = GroupFile();
    orgtest::TProbeStore other{GetParam().Make()};
    TContactsLogic c(Dir.path, u"two"_qs, other, Prompter);
    // The file was written under "one", so "two" can't decrypt it. Loading reports failure and
    // warns once instead of starting an empty list, which a later save would write over the
    // groups.
    EXPECT_FALSE(c.loadgroups());
    ASSERT_EQ(Prompter.Warnings.size(), 1u);
    EXPECT_TRUE(Prompter.Warnings[0].contains(u"groups file cannot be read"_qs));
    EXPECT_EQ(GroupFile(), before);
}

TEST_P(ContactsTest, GroupFilterShowsExactlyTheGroupsContacts) {
    auto c = Open();
    c->AddGroup(u"Work"_qs, 5);
    c->AddGroup(u"Home"_qs, 3);
    Store.Insert(Person(u"w1"_qs, u""_qs, 5));
    Store.Insert(Person(u"h1"_qs, u""_qs, 3));
    Store.Insert(Person(u"u1"_qs, u""_qs, 2));
    Store.Insert(Person(u"w2"_qs, u""_qs, 5));
    Store.Insert(Person(u"stray"_qs, u""_qs, 11));  // a group no list names
    struct Case {
        int position;
        QStringList shown;
    };
    // Position 0 filters nothing and shows even the contact with icon 11. Position 1 shows only
    // icon 2, so that contact doesn't count as UNDEFINED.
    const Case cases[] = {{0, {u"h1"_qs, u"stray"_qs, u"u1"_qs, u"w1"_qs, u"w2"_qs}},
                          {1, {u"u1"_qs}},
                          {2, {u"w1"_qs, u"w2"_qs}},
                          {3, {u"h1"_qs}}};
    for (const Case& k : cases) {
        c->groupsClick(k.position);
        EXPECT_EQ(Shown(), k.shown) << "position " << k.position;
        EXPECT_EQ(c->SelectedGroupEditable(), k.position >= 2) << "ALL and UNDEFINED stay as they are";
    }
    // After the last click this is Home, where position and icon are both 3.
    EXPECT_EQ(c->mifiltro, 3);
}

// A contact holds only the icon number of its group, not a name or position. Two groups with the
// same icon are therefore the same set of contacts.
TEST_P(ContactsTest, GroupsSharingAnIconShareContactsAndAnIconChangeMovesThem) {
    auto c = Open();
    AddThreeGroups(*c);  // Work 5, Home 3, Team 5 at positions 2, 3, 4
    Store.Insert(Person(u"a"_qs, u""_qs, 5));
    Store.Insert(Person(u"b"_qs, u""_qs, 5));
    Store.Insert(Person(u"h"_qs, u""_qs, 3));
    c->groupsClick(2);
    const QStringList work = Shown();
    c->groupsClick(4);
    EXPECT_EQ(Shown(), work);
    EXPECT_EQ(work, QStringList({u"a"_qs, u"b"_qs}));
    // Shown while its icon changes: every contact of icon 5 follows, the view stays on the group.
    c->groupsClick(2);
    // Changing icon 5 to 8 rewrites both contacts. Team shares the old icon but isn't edited, so
    // it is left without contacts.
    c->EditGroup(2, u"Job"_qs, 8);
    EXPECT_EQ(c->groups[2], u"Job"_qs);
    EXPECT_EQ(Shown(), work);
    EXPECT_EQ(ShownGroups(), (std::vector<int>{8, 8}));
    c->groupsClick(4);  // Team keeps icon 5, which no contact has now
    EXPECT_TRUE(Shown().isEmpty());
    EXPECT_TRUE(c->changed);
}

TEST_P(ContactsTest, DeletingAShownGroupMovesAllItsContactsToUndefined) {
    auto c = Open();
    c->AddGroup(u"Work"_qs, 5);
    c->AddGroup(u"Home"_qs, 3);
    // A contact given a new group drops out of the view filtered on icon 5 while that view is
    // being worked through. A walk that stepped over the gap would leave some of these six behind.
    for (int i = 0; i < 6; ++i) Store.Insert(Person(QStringLiteral("w%1").arg(i), u""_qs, 5));
    Store.Insert(Person(u"h"_qs, u""_qs, 3));
    c->groupsClick(2);
    ASSERT_EQ(Store.RecordCount(), 6);

    Prompter.Answers = {false};
    EXPECT_FALSE(c->DeleteGroup(2));
    EXPECT_EQ(Prompter.Questions.back(), u"Do you want to delete the selected group?"_qs);
    // A refusal leaves the two built-in groups and both added ones.
    EXPECT_EQ(c->groups.size(), 4);

    Prompter.Answers = {true};
    ASSERT_TRUE(c->DeleteGroup(2));
    EXPECT_EQ(c->groups, QStringList({u"ALL"_qs, u"UNDEFINED"_qs, u"Home"_qs}));
    EXPECT_EQ(c->groupicons, (std::vector<int>{0, 2, 3}));
    EXPECT_EQ(c->SelectedGroup, organizer::kContactsUndefined);
    EXPECT_EQ(Shown().size(), 6);  // "UNDEFINED" is shown, with every moved contact
    c->groupsClick(0);
    // Ordered by last name, h comes first with icon 3, then w0 to w5 with icon 2.
    EXPECT_EQ(ShownGroups(), (std::vector<int>{3, 2, 2, 2, 2, 2, 2}));
    // Built-in groups are neither edited nor deleted.
    EXPECT_FALSE(c->DeleteGroup(1));
    // Editing a built-in group is ignored without a result to check, so the name is compared
    // instead.
    c->EditGroup(1, u"x"_qs, 9);
    EXPECT_EQ(c->groups[1], u"UNDEFINED"_qs);
}

TEST_P(ContactsTest, ComboPositionsMapToIconsThroughTheListWithoutAll) {
    auto c = Open();
    AddThreeGroups(*c);  // ALL 0, UNDEFINED 2, Work 5, Home 3, Team 5
    // A contact can't be put into ALL, so the combo leaves it out and its index is the group's
    // position minus one.
    EXPECT_EQ(c->ComboGroups(), QStringList({u"UNDEFINED"_qs, u"Work"_qs, u"Home"_qs, u"Team"_qs}));
    EXPECT_EQ(c->ComboIndexOf(2), 0);
    EXPECT_EQ(c->ComboIndexOf(5), 1);  // the first group with the icon
    EXPECT_EQ(c->ComboIndexOf(3), 2);
    EXPECT_EQ(c->ComboIndexOf(4), -1);  // no group: the combo shows none
    // Goes from combo index to icon: index 3 is Team, icon 5. An index outside the list, such as
    // -1 or 4, gives back the second argument.
    EXPECT_EQ(c->ComboGroup(3, -7), 5);
    EXPECT_EQ(c->ComboGroup(-1, -7), -7);
    EXPECT_EQ(c->ComboGroup(4, -7), -7);

    // The choice wins over the group already in the contact: index 2 is Home, so 99 is replaced by
    // 3.
    const auto id = c->NewContact(Person(u"n"_qs, u""_qs, 99), 2);
    TContact back;
    ASSERT_TRUE(c->Find(id, back));
    EXPECT_EQ(back.Group, 3);
    back.Group = 4;  // a group no list names stays as it is without a choice
    c->EditContact(back, -1);
    ASSERT_TRUE(c->Find(id, back));
    EXPECT_EQ(back.Group, 4);
    // Index 0 is UNDEFINED, whose icon is 2, not 0.
    c->SetContactGroup(id, 0);
    ASSERT_TRUE(c->Find(id, back));
    EXPECT_EQ(back.Group, 2);
    // Only the date is kept: 13:00 is dropped.
    c->SetBirthday(id, rtl::EncodeDateTime(2001, 5, 6, 13, 0, 0, 0));
    ASSERT_TRUE(c->Find(id, back));
    EXPECT_EQ(back.Birthday, rtl::EncodeDate(2001, 5, 6));
}

TEST_P(ContactsTest, DeletingAContactAsksFirst) {
    auto c = Open();
    const auto id = c->NewContact(Person(u"x"_qs, u""_qs), 0);
    Prompter.Answers = {false};
    EXPECT_FALSE(c->DeleteContact(id));
    EXPECT_EQ(Prompter.Questions.back(), u"Are you sure you want to delete this Contact?"_qs);
    Prompter.Answers = {true};
    EXPECT_TRUE(c->DeleteContact(id));
    EXPECT_EQ(Store.RecordCount(), 0);
    EXPECT_FALSE(c->DeleteContact(id));  // no current record: nothing asked
    // Two questions for three calls: the refused one and the accepted one.
    EXPECT_EQ(Prompter.Questions.size(), 2u);
}

TEST_P(ContactsTest, ContactTextListsTheNonEmptyFieldsUnderTheirLabels) {
    TContact full;
    // In the order of the Text fields, where the first name comes before the last name. Index 4 is
    // empty because the birthday isn't text but has its own date and flag.
    const char16_t* values[] = {u"First", u"Last", u"555 1", u"a@x.example", nullptr, u"Boss", u"555 2",
                                u"b@x.example", u"555 3", u"555 4", u"Acme", u"1 Road\r\nTown", u"sk", u"fb",
                                u"tw", u"li", nullptr, u"one", u"two", u"  a note  "};
    for (int f = 0; f < 20; ++f)
        if (values[f]) full.Text[static_cast<std::size_t>(f)] = QString::fromUtf16(values[f]);
    full.HasBirthday = true;
    full.Birthday = rtl::EncodeDate(1975, 12, 1);
    // The output has its own order, last name first. A line break in the address gives a second
    // entry without a label, and the blanks around the note are trimmed. The birthday is formatted
    // by the program's own routine, so the check holds under other date settings.
    const QStringList expected = {u"Last Name: Last"_qs, u"First Name: First"_qs, u"Mobile: 555 1"_qs,
                                  u"Email: a@x.example"_qs,
                                  u"Birthday: "_qs + notebook::FormatShortDate(rtl::EncodeDate(1975, 12, 1)),
                                  u"Job Title: Boss"_qs, u"Business Phone: 555 2"_qs,
                                  u"Business Email: b@x.example"_qs, u"Phone: 555 3"_qs, u"Fax: 555 4"_qs,
                                  u"Company: Acme"_qs, u"Address: 1 Road"_qs, u"Town"_qs, u"Skype: sk"_qs,
                                  u"Facebook: fb"_qs, u"Twitter: tw"_qs, u"LinkedIn: li"_qs, u"Custom1: one"_qs,
                                  u"Custom2: two"_qs, u"Note: a note"_qs};
    EXPECT_EQ(organizer::getcontact(full), expected);

    TContact noteOnly;
    noteOnly.Text[organizer::cfNote] = u"only this"_qs;
    noteOnly.Text[organizer::cfPhone] = u"   "_qs;  // blank: left out
    // Each line ends in CR LF, the last one too.
    EXPECT_EQ(organizer::ContactText(noteOnly), u"Note: only this\r\n"_qs);
    EXPECT_TRUE(organizer::ContactText(TContact()).isEmpty());
}

TEST_P(ContactsTest, ExportWritesTheShownContactsWithSeparatorsInAnsi) {
    auto c = Open();
    c->AddGroup(u"Work"_qs, 5);
    TContact a = Person(u"Zeta"_qs, u"Ann"_qs, 5);
    a.Text[organizer::cfMobile] = u"1"_qs;
    Store.Insert(a);
    Store.Insert(Person(u"Other"_qs, u"Out"_qs, 2));
    // A letter outside ASCII checks both the order, where it has to come before Zeta, and the
    // export, where it becomes the single byte 0xC1.
    TContact b = Person(QString::fromUtf16(u"\u00c1lvarez"), u""_qs, 5);
    Store.Insert(b);
    TContact n;
    n.Group = 5;
    n.Text[organizer::cfNote] = u"Remember"_qs;
    Store.Insert(n);
    c->groupsClick(2);
    const QByteArray stars(63, '*');
    // A contact without a last name sorts first. The line of stars stands between contacts only:
    // three contacts have two, and there is none at the end.
    const QByteArray expected = "Note: Remember\r\n"
                                "\r\n" + stars + "\r\n\r\n"
                                "Last Name: \xc1lvarez\r\n"
                                "\r\n" + stars + "\r\n\r\n"
                                "Last Name: Zeta\r\nFirst Name: Ann\r\nMobile: 1\r\n";
    EXPECT_EQ(c->ExportText(), expected);
    c->groupsClick(1);
    EXPECT_EQ(c->ExportText(), QByteArray("Last Name: Other\r\nFirst Name: Out\r\n"));
    c->groupsClick(0);
    // Four contacts under ALL need three separators.
    EXPECT_EQ(c->ExportText().count(stars), 3);
}

TEST_P(ContactsTest, ColumnSettingShowsOnePositionPerColumn) {
    // The position in this list is the position of the column's character in the setting.
    const char* titles[] = {"Last Name", "First Name", "Mobile", "Email", "Birthday", "Job Title", "Business Phone",
                            "Business Email", "Phone", "Fax", "Company", "Address", "Skype", "Facebook", "Twitter",
                            "LinkedIn", "Custom1", "Custom2"};
    for (int i = 0; i < 18; ++i) EXPECT_STREQ(organizer::ContactColumn(i).Title, titles[i]);
    EXPECT_EQ(organizer::ContactColumn(5).Field, organizer::cfJobTitle);
    EXPECT_EQ(organizer::ContactColumn(16).Field, organizer::cfCustom1);
    // One character per column, 1 for shown: positions 0 to 3 and 5 are on, and 4, the birthday,
    // is off.
    const QString def = u"111101000000000000"_qs;
    std::vector<int> shown;
    for (int i = 0; i < 18; ++i)
        if (organizer::ContactColumnVisible(def, i)) shown.push_back(i);
    EXPECT_EQ(shown, (std::vector<int>{0, 1, 2, 3, 5}));
    // Only the eighteenth character is set, which catches a reading that is off by one at the end.
    const QString last = QString(17, u'0') + u'1';
    for (int i = 0; i < 18; ++i) EXPECT_EQ(organizer::ContactColumnVisible(last, i), i == 17);
    // Replaces one character and leaves the length and the other columns as they were.
    EXPECT_EQ(organizer::WithContactColumn(def, 4, true), u"111111000000000000"_qs);
    EXPECT_EQ(organizer::WithContactColumn(def, 0, false), u"011101000000000000"_qs);
}

TEST_P(ContactsTest, FirstUseWritesTheCheckFileWithTheChosenPassword) {
    QString password;
    Host.FirstChoice = organizer::TFirstPasswordChoice::EnterNow;
    Host.Passwords = {u"fresh"_qs};
    // The directory has no check file yet, which is what makes this a first use.
    ASSERT_TRUE(organizer::UnlockContacts(Dir.path, Host, password));
    EXPECT_EQ(password, u"fresh"_qs);
    EXPECT_EQ(Host.AskedKinds, std::vector<int>{7});  // "Enter the Contacts password"
    EXPECT_TRUE(notebook::CheckFilePasswordOK(u"fresh"_qs, notebook::CheckFileOf(Dir.path)));
    EXPECT_TRUE(notebook::SessionPasswords->contains(u"fresh"_qs));
    EXPECT_EQ(Host.TreeRebuilds, 1);

    // The next opening finds it among the entered passwords.
    QString again;
    // Still one question in AskedKinds: the password is taken from SessionPasswords.
    ASSERT_TRUE(organizer::UnlockContacts(Dir.path, Host, again));
    EXPECT_EQ(again, u"fresh"_qs);
    EXPECT_EQ(Host.AskedKinds.size(), 1u);
}

TEST_P(ContactsTest, OpeningAnswersEachPasswordSituation) {
    QString password;
    Host.FirstChoice = organizer::TFirstPasswordChoice::Cancel;
    EXPECT_FALSE(organizer::UnlockContacts(Dir.path, Host, password));
    // Cancelling must not leave a check file behind, or the next opening would ask for a password
    // nobody chose.
    EXPECT_FALSE(QFileInfo::exists(notebook::CheckFileOf(Dir.path)));
    Host.FirstChoice = organizer::TFirstPasswordChoice::EnterNow;  // an empty answer stops
    EXPECT_FALSE(organizer::UnlockContacts(Dir.path, Host, password));

    notebook::WriteCheckFile(Dir.path, u"right"_qs);
    // Forgets the passwords entered so far, so that the host really is asked.
    notebook::SessionPasswords.reset();
    Host.Passwords = {u"wrong"_qs};
    EXPECT_FALSE(organizer::UnlockContacts(Dir.path, Host, password));
    // A wrong answer isn't handed to the caller.
    EXPECT_TRUE(password.isEmpty());
    EXPECT_EQ(Host.AskedKinds.back(), 4);  // "Enter the password"
    Host.Passwords = {u"right"_qs};
    EXPECT_TRUE(organizer::UnlockContacts(Dir.path, Host, password));

    notebook::WriteCheckFile(Dir.path, kBuiltInPassPhrase);
    const int rebuilds = Host.TreeRebuilds;
    // A check file under the built-in pass phrase means that no password was set, so this succeeds
    // without asking the host.
    EXPECT_TRUE(organizer::TryContactsPassword(Dir.path, password));
    EXPECT_EQ(password, kBuiltInPassPhrase);
    EXPECT_TRUE(organizer::UnlockContacts(Dir.path, Host, password));
    EXPECT_EQ(Host.TreeRebuilds, rebuilds);  // the pass phrase never joins the entered passwords
}

// The order matters: the database is the step that can fail, so it goes first, and the check file
// and the group list are written under the new password only once it has succeeded.
TEST_P(ContactsTest, PasswordChangeReKeysTheDatabaseThenTheFiles) {
    notebook::WriteCheckFile(Dir.path, u"old"_qs);
    auto c = Open(u"old"_qs);
    c->AddGroup(u"Work"_qs, 5);
    Store.Insert(Person(u"kept"_qs, u""_qs, 5));
    c->groupsClick(2);
    // The outer blanks are trimmed and the one inside stays, giving "new pw".
    Host.Change = {organizer::TPasswordChange::Following, u"  new pw "_qs};
    std::vector<int> steps;  // -1 before, -2 after, percentages between
    // Records the three callbacks in one list, with negative numbers for begin and end so that
    // they can't be taken for percentages.
    organizer::TContactsBusy busy{[&] { steps.push_back(-1); }, [&](int p) { steps.push_back(p); },
                                  [&] { steps.push_back(-2); }};
    ASSERT_TRUE(c->ChangePassword(Host, busy));
    if (Store.IsTable()) {
        // The engine reports its own steps: rising percentages ending at 100.
        ASSERT_GE(steps.size(), 3u);
        EXPECT_EQ(steps.front(), -1);
        EXPECT_EQ(steps.back(), -2);
        EXPECT_EQ(steps[steps.size() - 2], 100);
        // Leaves out the first and last entries, the -1 and -2 that would break the rising order.
        EXPECT_TRUE(std::is_sorted(steps.begin() + 1, steps.end() - 1));
        EXPECT_GE(steps[1], 0);
    } else {
        EXPECT_EQ(steps, (std::vector<int>{-1, 0, 100, -2}));
    }
    EXPECT_EQ(c->Password(), u"new pw"_qs);
    EXPECT_EQ(Store.Password(), u"new pw"_qs);
    EXPECT_TRUE(Store.Active());
    EXPECT_EQ(Store.RecordCount(), 1);  // the group is still shown
    EXPECT_TRUE(notebook::CheckFilePasswordOK(u"new pw"_qs, notebook::CheckFileOf(Dir.path)));
    // The group was added but not saved before, so the password change also writes pending groups.
    // The literal is split after \xac because a hex escape would otherwise take the digit 5 as
    // part of itself.
    EXPECT_EQ(DecryptedGroups(u"new pw"_qs), QString::fromLatin1("Work\xac" "5\r\n"));
    EXPECT_TRUE(notebook::SessionPasswords->contains(u"new pw"_qs));
    EXPECT_FALSE(c->changed);

    // Removing it: no database password, the files under the pass phrase.
    Host.Change = {organizer::TPasswordChange::Remove, QString()};
    ASSERT_TRUE(c->ChangePassword(Host));
    EXPECT_TRUE(Store.Password().isEmpty());
    EXPECT_TRUE(notebook::CheckFileHasNoPassword(notebook::CheckFileOf(Dir.path)));
    EXPECT_EQ(DecryptedGroups(kBuiltInPassPhrase), QString::fromLatin1("Work\xac" "5\r\n"));
    QString next;
    // Without this the next line could succeed through a password entered earlier.
    notebook::SessionPasswords.reset();
    EXPECT_TRUE(organizer::TryContactsPassword(Dir.path, next));  // the next opening asks nothing
}

TEST_P(ContactsTest, FailedDatabasePasswordChangeLeavesEverythingUnderTheOldOne) {
    notebook::WriteCheckFile(Dir.path, u"old"_qs);
    auto c = Open(u"old"_qs);
    c->AddGroup(u"Work"_qs, 5);
    // Saved first, so there is a group file to compare with after the failure.
    ASSERT_TRUE(c->savegroups());
    const QByteArray groupsBefore = GroupFile();
    QByteArray checkBefore;
    notebook::ReadWholeFile(notebook::CheckFileOf(Dir.path), checkBefore);
    Store.FailNextPasswordChange = true;
    Host.Change = {organizer::TPasswordChange::Following, u"new"_qs};
    EXPECT_FALSE(c->ChangePassword(Host));
    ASSERT_EQ(Prompter.Warnings.size(), 1u);
    EXPECT_TRUE(Prompter.Warnings[0].startsWith(u"The password of the Contacts could not be changed."_qs));
    EXPECT_EQ(c->Password(), u"old"_qs);
    EXPECT_EQ(Store.Password(), u"old"_qs);
    EXPECT_TRUE(Store.Active());
    EXPECT_EQ(GroupFile(), groupsBefore);
    QByteArray checkAfter;
    notebook::ReadWholeFile(notebook::CheckFileOf(Dir.path), checkAfter);
    EXPECT_EQ(checkAfter, checkBefore);
    // The pointer may be null when no password was entered, so it is tested before use.
    EXPECT_FALSE(notebook::SessionPasswords && notebook::SessionPasswords->contains(u"new"_qs));

    Host.Change = {organizer::TPasswordChange::Cancel, QString()};
    // Cancelling gives the same result as a failure, so a caller can't tell them apart by it.
    EXPECT_FALSE(c->ChangePassword(Host));
    EXPECT_EQ(Store.Password(), u"old"_qs);
}

TEST_P(ContactsTest, CloseSavesChangedGroupsAndClosesTheDatabase) {
    auto c = Open();
    c->AddGroup(u"Work"_qs, 5);
    // No savegroups before this: Close has to write the pending group itself, under the module's
    // password.
    c->Close();
    EXPECT_FALSE(Store.Active());
    EXPECT_EQ(DecryptedGroups(u"pw"_qs), QString::fromLatin1("Work\xac" "5\r\n"));
}

INSTANTIATE_TEST_SUITE_P(Stores, ContactsTest, ::testing::ValuesIn(orgtest::ContactsStoreKinds()),
                         orgtest::ContactsStoreKindName);
