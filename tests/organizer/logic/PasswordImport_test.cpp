// The text-export readers of KeePass, KeePassX and Oubliette, from small sample
// texts written after each format's description, and files cut short.

#include <gtest/gtest.h>

#include "organizer/logic/PasswordImport.h"
#include "organizer/logic/RecordStrings.h"

using organizer::TPasswordImport;

namespace {

std::vector<rtl::String> Lines(std::u16string_view text) { return organizer::SplitTextLines(text); }

}  // namespace

// A line starting with [ opens an entry, and the six lines after it are taken by position: group,
// user name, URL, password, notes, creation. Whatever follows up to the next [ is free note text,
// trimmed and added to the notes.
TEST(PasswordImport, KeePassEntriesTheirFieldsAndFreeNoteLines) {
    const auto r = organizer::ImportKeePassText(Lines(
        u"[Mail]\r\n"
        u"Group: General\r\n"
        u"UserName:  joe \r\n"
        u"URL: http://mail.example:8080\r\n"
        u"Password: se:cret\r\n"
        u"Notes: first\r\n"
        u"Creation: 2020\r\n"
        u"  more notes  \r\n"
        u"\r\n"
        u"[Bank]\r\n"
        u"Group: General\r\n"
        u"UserName: ann\r\n"
        u"URL:\r\n"
        u"Password: x\r\n"
        u"Notes\r\n"
        u"Creation: 2021\r\n"));
    ASSERT_FALSE(r.CutShort);
    ASSERT_EQ(r.Entries.size(), 2u);
    EXPECT_EQ(r.Entries[0].title, u"Mail");
    EXPECT_EQ(r.Entries[0].username, u"joe");
    // Only the first colon ends the field name, so the colons in the address and in se:cret stay
    // in the value.
    EXPECT_EQ(r.Entries[0].url, u"http://mail.example:8080");
    EXPECT_EQ(r.Entries[0].password, u"se:cret");
    EXPECT_EQ(r.Entries[0].info, u"first\r\nmore notes");
    // The file's own group name General is not taken over; the imported entry lands in group 2,
    // which is UNDEFINED in the manager.
    EXPECT_EQ(r.Entries[0].group, 2);
    EXPECT_EQ(r.Entries[1].title, u"Bank");
    EXPECT_EQ(r.Entries[1].url, u"");
    EXPECT_EQ(r.Entries[1].info, u"otes");  // no ":": from character 2
}

// An entry opens at its Title: line, and the next four lines are user name, URL, password and
// comment. Later lines belong to the comment until another Title: comes.
TEST(PasswordImport, KeePassXContinuationLinesKeepEmptyOnesAndTheLastLineIsNeverRead) {
    const auto r = organizer::ImportKeePassXText(Lines(
        u"*** Group: Internet ***\n"
        u"\n"
        u"  Title:    Forum\n"
        u"  Username: bob\n"
        u"  Url:      forum.example\n"
        u"  Password: pw1\n"
        u"  Comment:  note one\n"
        u"\n"
        u"  extra  \n"
        u"  Title:    Shop\n"
        u"  Username: sue\n"
        u"  Url:      shop.example\n"
        u"  Password: pw2\n"
        u"  Comment:  last but one\n"
        u"never read\n"));
    ASSERT_FALSE(r.CutShort);
    ASSERT_EQ(r.Entries.size(), 2u);
    EXPECT_EQ(r.Entries[0].title, u"Forum");
    EXPECT_EQ(r.Entries[0].username, u"bob");
    EXPECT_EQ(r.Entries[0].url, u"forum.example");
    EXPECT_EQ(r.Entries[0].password, u"pw1");
    // A blank line is kept as an empty note line, hence two line breaks in a row, while the extra
    // line loses its outer blanks.
    EXPECT_EQ(r.Entries[0].info, u"note one\r\n\r\nextra");
    EXPECT_EQ(r.Entries[1].info, u"last but one");
}

TEST(PasswordImport, OublietteFieldsAreTakenUntrimmedAndNotesJoinFixedAndFreeLines) {
    const auto r = organizer::ImportOublietteText(Lines(
        u"Account:\r\n"
        u"Account: Mail  \r\n"
        u"Username: joe\r\n"
        u"Password: pw\r\n"
        u"Category: x\r\n"
        u"URL: http://m\r\n"
        u"Email: j@m\r\n"
        u"Notes:   first  \r\n"
        u"skip 8\r\n"
        u"skip 9\r\n"
        u"Other:tenth\r\n"
        u"  free  \r\n"
        u"Account:\r\n"
        u"Account: B\r\n"
        u"Username: \r\n"
        u"Password: \r\n"
        u"Category: \r\n"
        u"URL: \r\n"
        u"Email: \r\n"
        u"Notes: \r\n"
        u"\r\n"
        u"\r\n"
        u"Other:x\r\n"));
    ASSERT_FALSE(r.CutShort);
    ASSERT_EQ(r.Entries.size(), 2u);
    EXPECT_EQ(r.Entries[0].title, u"Mail  ");  // not trimmed
    EXPECT_EQ(r.Entries[0].username, u"joe");
    EXPECT_EQ(r.Entries[0].password, u"pw");
    EXPECT_EQ(r.Entries[0].url, u"http://m");
    EXPECT_EQ(r.Entries[0].email, u"j@m");
    EXPECT_EQ(r.Entries[0].info, u"first\r\ntenth\r\nfree");
    EXPECT_EQ(r.Entries[1].title, u"B");
    // The empty Notes line puts no line break in front of the tenth line's text.
    EXPECT_EQ(r.Entries[1].info, u"x");
}

// An entry that runs out of lines is dropped whole, not added half filled: in the KeePass case [B]
// has three of its seven lines, so only [A] is kept.
TEST(PasswordImport, FilesCutShortKeepTheEntriesBeforeTheBreak) {
    struct TCase {
        const char* what;
        TPasswordImport (*read)(const std::vector<rtl::String>&);
        std::u16string text;
        std::size_t kept;
    } cases[] = {
        {"KeePass", organizer::ImportKeePassText,
         u"[A]\nG\nU: u\nR: r\nP: p\nN: n\nC\n[B]\nG\nU: u\n", 1},
        {"KeePassX", organizer::ImportKeePassXText,
         u"  Title:    A\n  U: u\n  R: r\n  P: p\n  N: n\n  Title:    B\n  U: u\nend\n", 1},
        {"Oubliette", organizer::ImportOublietteText, u"Account:\nAccount: A\nU\nP\n", 0},
        {"KeePass, [ alone", organizer::ImportKeePassText, u"[", 0},
    };
    for (const auto& c : cases) {
        const auto r = c.read(Lines(c.text));
        EXPECT_TRUE(r.CutShort) << c.what;
        EXPECT_EQ(r.Entries.size(), c.kept) << c.what;
    }
    // Nothing recognised is no error.
    for (auto read : {organizer::ImportKeePassText, organizer::ImportKeePassXText, organizer::ImportOublietteText}) {
        EXPECT_FALSE(read(Lines(u"plain\ntext\n")).CutShort);
        EXPECT_TRUE(read({}).Entries.empty());
    }
}

TEST(PasswordImport, TextFromIsOneBasedAndAtMost999Characters) {
    EXPECT_EQ(organizer::TextFrom(u"abcdef", 3), u"cdef");
    EXPECT_EQ(organizer::TextFrom(u"ab", 5), u"");
    // 2000 characters taken from the second on leave 1999, which the cap cuts to 999.
    EXPECT_EQ(organizer::TextFrom(std::u16string(2000, u'x'), 2).size(), 999u);
}
