// The repeating-events file's plain stream: layout, and refusal of every damaged form.

#include <gtest/gtest.h>

#include "organizer/logic/CalendarRecords.h"

using organizer::ECalendarFileError;
using organizer::TCalendarRuleReader;
using organizer::TCalendarRuleRecord;

namespace {

// Builds a rule whose fields hold fixed values, so two rules differ only in their text and a test
// can work out every byte of the stream beforehand.
TCalendarRuleRecord Rule(std::u16string note) {
    TCalendarRuleRecord r;
    r.Note = std::move(note);
    // Four different bytes, so a swapped byte order would show: the stream must hold F2 D9 C4 00.
    r.Color = 0x00C4D9F2;
    r.Alarm = 15;
    r.Bold = true;
    r.Hour = 9;
    r.Min = 30;
    r.LHour = 10;
    r.LMin = 30;
    r.Day = 45719;  // 2025-03-03
    r.repite = 1;
    r.tiporepite = 2;
    r.mesrepiteby = 1;
    r.every = 2;
    r.times = 1;
    // Sunday comes first, so the ones at index 1 and 4 mean Monday and Thursday.
    r.days = {0, 1, 0, 0, 1, 0, 0};
    r.hasta = 45800;
    return r;
}

}  // namespace

TEST(CalendarRecords, RuleTakes73BytesPlusItsTextInTheFieldOrder) {
    const auto bytes = organizer::WriteCalendarRules({Rule(u"ab"), Rule(u"")});
    // 4 for the count, 77 for the rule with two UTF-16 units, 73 for the empty one, whose text
    // length is still written: 154 bytes.
    ASSERT_EQ(bytes.size(), 4u + (73 + 4) + 73);
    const std::vector<std::uint8_t> first = {
        2, 0, 0, 0,                          // N
        2, 0, 0, 0, 'a', 0, 'b', 0,          // Note
        0xF2, 0xD9, 0xC4, 0x00,              // Color
        15, 0, 0, 0,                         // Alarm
        1, 0,                                // Bold, Italic
        9, 0, 0, 0, 30, 0, 0, 0, 10, 0, 0, 0, 30, 0, 0, 0,  // Hour, Min, LHour, LMin
        0, 0, 0, 0, 0xE0, 0x52, 0xE6, 0x40,  // Day 45719.0
        1, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0,  // repite .. times
        0, 1, 0, 0, 1, 0, 0,                 // days, Sunday first
        0, 0, 0, 0, 0, 0x5D, 0xE6, 0x40,     // hasta 45800.0
    };
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(first.size())), first);
    const auto back = TCalendarRuleReader::Read(bytes);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].Note, u"ab");
    EXPECT_EQ(back[0].days, Rule(u"").days);
    EXPECT_EQ(back[1].hasta, 45800);
    EXPECT_EQ(organizer::WriteCalendarRules(back), bytes);  // load + save changes nothing
}

TEST(CalendarRecords, EveryTruncationAndAnyTrailingByteIsRefused) {
    const auto bytes = organizer::WriteCalendarRules({Rule(u"weekly"), Rule(u"x")});
    // Starts at 0, so an empty buffer is refused too. At n = 89 the first rule is whole, but the
    // count still promises two.
    for (std::size_t n = 0; n < bytes.size(); ++n) {
        const std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<long>(n));
        EXPECT_THROW(TCalendarRuleReader::Read(cut), ECalendarFileError) << n;
    }
    auto longer = bytes;
    longer.push_back(0);
    EXPECT_THROW(TCalendarRuleReader::Read(longer), ECalendarFileError);
    for (std::vector<std::uint8_t> bad : {std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF},   // negative count
                                          std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0x7F}}) {  // huge count
        EXPECT_THROW(TCalendarRuleReader::Read(bad), ECalendarFileError);
    }
    auto hugeText = bytes;
    // Bytes 4 to 7 follow the count and hold the first text's length, here 0x7FFFFFFF units;
    // doubled into bytes, that no longer fits a signed 32-bit integer.
    hugeText[4] = 0xFF, hugeText[5] = 0xFF, hugeText[6] = 0xFF, hugeText[7] = 0x7F;
    EXPECT_THROW(TCalendarRuleReader::Read(hugeText), ECalendarFileError);
    // No rules is a valid stream, unlike the buffer of no bytes refused above.
    EXPECT_TRUE(TCalendarRuleReader::Read(organizer::WriteCalendarRules({})).empty());
}
