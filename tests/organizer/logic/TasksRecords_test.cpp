// The tasks file's plain stream: layout, and refusal of every damaged form.

#include <gtest/gtest.h>

#include <cstring>

#include "organizer/logic/TasksRecords.h"

using organizer::ETasksFileError;
using organizer::TTaskRecord;
using organizer::TTasksRecordReader;

namespace {

// The seven spaces of the repeat text are part of the fixed size the layout test counts on: 12
// bytes for three text lengths, 14 for these spaces, 16 for two times, 1 for the flag and 8 for
// two integers make 51.
TTaskRecord Task(std::u16string title, std::u16string memo, double fecha) {
    TTaskRecord r;
    r.title = std::move(title);
    r.memo = std::move(memo);
    r.repite = u"       ";
    r.fecha = fecha;
    r.fechafin = fecha + 1;
    r.alashow = true;
    r.alatime = 30;
    return r;
}

std::vector<TTaskRecord> Read(const std::vector<std::uint8_t>& bytes) { return TTasksRecordReader::Read(bytes); }

}  // namespace

TEST(TasksRecords, RecordTakes51BytesPlusItsTextsAndTimersAreLeftOut) {
    TTaskRecord timer = Task(u"egg", u"", 45000.5);
    // Any task becomes a timer through this field. It stands between two ordinary tasks, so
    // skipping it must not disturb the one after it.
    timer.timer = 2;
    const std::vector<TTaskRecord> list = {Task(u"ab", u"xyz", 45000.25), timer, Task(u"", u"", 1)};
    const auto bytes = organizer::WriteTaskRecords(list);
    // Title and memo of the first task have five characters of two bytes each, so the sum is 4 +
    // 61 + 51 = 116.
    ASSERT_EQ(bytes.size(), 4u + (51 + 2 * 5) + 51);
    EXPECT_EQ(bytes[0], 2);  // N counts the tasks only
    const auto back = Read(bytes);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].title, u"ab");
    EXPECT_EQ(back[0].memo, u"xyz");
    EXPECT_EQ(back[0].fecha, 45000.25);
    EXPECT_EQ(back[0].alatime, 30);
    EXPECT_TRUE(back[0].alashow);
    EXPECT_EQ(back[1].title, u"");
    EXPECT_EQ(organizer::WriteTaskRecords(back), bytes);  // load + save reproduces the stream
}

TEST(TasksRecords, EveryTruncationAndTrailingBytesAreRefused) {
    const auto bytes = organizer::WriteTaskRecords({Task(u"title", u"memo", 45000), Task(u"t2", u"", 45001)});
    // The full length is left out, since that is the one valid stream.
    for (std::size_t n = 0; n < bytes.size(); ++n) {
        const std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<long>(n));
        EXPECT_THROW(Read(cut), ETasksFileError) << "length " << n;
    }
    auto longer = bytes;
    longer.push_back(0);
    EXPECT_THROW(Read(longer), ETasksFileError);
}

TEST(TasksRecords, ImpossibleCountsAreRefusedBeforeAnythingIsAllocated) {
    struct TCase {
        const char* what;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"negative N", {0xFF, 0xFF, 0xFF, 0xFF}},
        {"huge N", {0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0}},
        {"negative title length", {1, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF}},
        {"title beyond the end", {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0}},
    };
    for (const auto& c : cases) {
        auto bytes = c.bytes;
        // Sixty bytes exceed the 55 of a count and one task with empty title and memo, so the
        // stream is not simply too short for such a task. The huge count, 2147483647, must be
        // weighed against the bytes present before any room is reserved.
        bytes.resize(std::max<std::size_t>(bytes.size(), 60), 0);
        EXPECT_THROW(Read(bytes), ETasksFileError) << c.what;
    }
    EXPECT_TRUE(Read({0, 0, 0, 0}).empty());  // an old empty file still reads as no tasks
}
