// The password manager's plain streams: the entries layout byte by byte, refusal
// of damaged streams, and the group-list lines.

#include <gtest/gtest.h>

#include "organizer/logic/PasswordRecords.h"
#include "organizer/logic/RecordStrings.h"

using organizer::EPasswordFileError;
using organizer::TGroupLine;
using organizer::TPasswordRecord;
using organizer::TPasswordRecordReader;

namespace {

// Builds an entry whose fixed texts add seven UTF-16 units to its title: one for the username, two
// for the password and four for the info, where CR and LF count separately. The size sum in the
// layout test depends on these lengths. The deleted flag is left at its default, which the byte
// check expects to be 0.
TPasswordRecord Entry(std::u16string title, std::int32_t group) {
    TPasswordRecord r;
    r.group = group;
    r.title = std::move(title);
    r.username = u"u";
    r.password = u"pw";
    r.info = u"a\r\nb";
    return r;
}

}  // namespace

TEST(PasswordRecords, EntryTakes29BytesPlusItsTextsAndEmptyTitleIsFourZeroBytes) {
    TPasswordRecord empty;
    empty.deleted = true;
    const auto bytes = organizer::WritePasswordRecords({empty, Entry(u"Mail", 3)});
    // The count takes 4 bytes, the empty entry 29, and the second entry 29 plus two bytes for each
    // of its 11 text units, so 4 + 29 + 51 = 84.
    ASSERT_EQ(bytes.size(), 4u + 29 + (29 + 2 * (4 + 1 + 2 + 4)));
    // The test never sets a group on the empty record, so the 2 pins the default.
    const std::vector<std::uint8_t> head = {2, 0, 0, 0,  2, 0, 0, 0,  1,  0, 0, 0, 0};
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 13), head);  // N, group 2, deleted, title ""
    // Second entry: group 3, not deleted, "Mail" as 4 then UTF-16LE.
    const std::size_t at = 4 + 29;
    // Starts at byte 33, because the first entry has no texts and takes exactly 29 bytes. The 17
    // bytes are 4 for the group, 1 for the flag, 4 for the title length in characters and 8 for
    // the title.
    const std::vector<std::uint8_t> second = {3, 0, 0, 0, 0, 4, 0, 0, 0, 'M', 0, 'a', 0, 'i', 0, 'l', 0};
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + at, bytes.begin() + at + 17), second);
    const auto back = TPasswordRecordReader::Read(bytes);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_TRUE(back[0].deleted);
    EXPECT_EQ(back[1].title, u"Mail");
    EXPECT_EQ(back[1].info, u"a\r\nb");
    EXPECT_EQ(organizer::WritePasswordRecords(back), bytes);  // load + save reproduces the stream
}

TEST(PasswordRecords, EveryTruncationImpossibleCountAndTrailingByteIsRefused) {
    const auto bytes = organizer::WritePasswordRecords({Entry(u"one", 2), Entry(u"two", 4)});
    // Stops one short of the full length, so each proper prefix is tried, including a cut exactly
    // between the two entries, where only the count tells that one is missing.
    for (std::size_t n = 0; n < bytes.size(); ++n)
        EXPECT_THROW(TPasswordRecordReader::Read(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + long(n))),
                     EPasswordFileError)
            << "length " << n;
    // Both entries are intact here, so a reader that stopped after the counted entries without
    // checking for the end would accept it.
    auto longer = bytes;
    longer.push_back(0);
    EXPECT_THROW(TPasswordRecordReader::Read(longer), EPasswordFileError);
    const std::vector<std::vector<std::uint8_t>> bad = {
        {0xFF, 0xFF, 0xFF, 0xFF},                                    // negative N
        {0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0},                        // N far beyond the data
        {1, 0, 0, 0, 2, 0, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF},         // negative title length
        {1, 0, 0, 0, 2, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0},  // title beyond the end
    };
    for (auto b : bad) {
        // Pads to more than the 33 bytes of a stream with one empty entry, so a refusal cannot be
        // put down to a stream too short for that. The loop copies each case because it is
        // resized.
        b.resize(std::max<std::size_t>(b.size(), 40), 0);
        EXPECT_THROW(TPasswordRecordReader::Read(b), EPasswordFileError);
    }
}

// A missing, empty or non-numeric icon part gives icon 4, and a minus sign already makes it
// non-numeric. Ten digits are cut to nine, which still fits an int.
TEST(PasswordRecords, GroupLinesSplitAtTheFirstSeparatorAndKeepAtMostNineIconDigits) {
    struct TCase {
        std::u16string line, name;
        int icon;
    } cases[] = {
        {u"Bank\u00AC7", u"Bank", 7},
        {u"Bank", u"Bank", 4},                      // no separator
        {u"a\u00ACb\u00AC5", u"a", 4},              // first separator; "b¬5" is no number
        {u"Web\u00AC1234567890", u"Web", 123456789},  // nine characters at most
        {u"Web\u00AC", u"Web", 4},
        {u"Web\u00AC-3", u"Web", 4},
    };
    for (const auto& c : cases) {
        const TGroupLine g = organizer::ParseGroupLine(c.line);
        EXPECT_EQ(g.name, c.name);
        EXPECT_EQ(g.icon, c.icon) << std::string(c.line.begin(), c.line.end());
    }
}

TEST(PasswordRecords, GroupListIsWindows1252WithCrLfAndReadsEveryByteOrderMark) {
    const auto bytes = organizer::WriteGroupList({{u"b", 3}, {u"Caf\u00E9", 12}});
    // The literals are split after the separator because a hex escape takes in all hex digits that
    // follow, so the 3 or 12 would become part of it.
    const std::string expect = "b\xAC" "3\r\nCaf\xE9\xAC" "12\r\n";
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expect);
    EXPECT_EQ(organizer::ReadGroupListLines(bytes), (std::vector<rtl::String>{u"b\u00AC3", u"Caf\u00E9\u00AC12"}));
    const std::string utf8 = "\xEF\xBB\xBF" "b\xC2\xAC" "3\r\n";
    // The explicit length of 10 keeps the embedded zero bytes, at which a plain literal would end:
    // two for the mark and two for each of four characters. The three samples end their line with
    // CR LF, LF and CR in turn, and each must give the same single line.
    const std::string utf16le("\xFF\xFE" "b\0\xAC\0" "3\0\n\0", 10);
    const std::string utf16be("\xFE\xFF\0b\0\xAC\0" "3\0\r", 10);
    for (const std::string& s : {utf8, utf16le, utf16be})
        EXPECT_EQ(organizer::ReadGroupListLines(std::vector<std::uint8_t>(s.begin(), s.end())),
                  std::vector<rtl::String>{u"b\u00AC3"});
}
