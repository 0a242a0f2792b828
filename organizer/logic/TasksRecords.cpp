/*
 * Turns the decrypted bytes of the tasks file into records and back. Reading takes the count
 * first, checks it against the bytes left, reads the fields in a fixed order and demands that
 * nothing follows. Writing emits the same order and leaves out timers, with the count taken from
 * the same test. Both sides must change together, since the stream carries no field names or
 * version.
 */
#include "organizer/logic/TasksRecords.h"

#include <string>

#include "organizer/logic/RecordStrings.h"
#include "platform/rtl/BinaryIO.h"

namespace organizer {

namespace {

// The fixed part of a record beside its three strings: three lengths, two
// dates, the flag and two integers.
constexpr std::uint64_t kFixedRecordBytes = 3 * 4 + 2 * 8 + 1 + 4 + 4;

// The single way out for bad data; it is also handed to ReadRecordString, so faulty strings end in
// the same exception type.
[[noreturn]] void Damaged(const std::string& what) {
    throw ETasksFileError("The tasks file is damaged: " + what);
}

}  // namespace

std::vector<TTaskRecord> TTasksRecordReader::Read(std::span<const std::uint8_t> plain) {
    rtl::TBinaryReader in(plain);
    std::vector<TTaskRecord> records;
    try {
        const std::int32_t count = in.ReadI32();
        if (count < 0) Damaged("negative record count");
        // Even a record with three empty strings takes 37 bytes, so 100 announced records need at
        // least 3700 more. Checking this before reserve keeps a damaged count from requesting huge
        // memory, and the 64-bit product cannot overflow.
        if (static_cast<std::uint64_t>(count) * kFixedRecordBytes > in.Remaining())
            Damaged("more records announced than it holds");
        records.reserve(static_cast<std::size_t>(count));
        for (std::int32_t i = 0; i < count; ++i) {
            TTaskRecord r;
            r.title = ReadRecordString(in, "a title", Damaged);
            r.memo = ReadRecordString(in, "a memo", Damaged);
            r.repite = ReadRecordString(in, "a repetition", Damaged);
            r.fecha = in.ReadDouble();
            r.fechafin = in.ReadDouble();
            r.alashow = in.ReadBool();
            r.alatime = in.ReadI32();
            r.timer = in.ReadI32();
            records.push_back(std::move(r));
        }
    } catch (const rtl::EShortReadError&) {
        // Translates the reader's own error, so callers need to catch only ETasksFileError.
        Damaged("it ends inside a record");
    }
    if (in.Remaining() != 0) Damaged("bytes follow the last record");
    return records;
}

// Must use the same test as the loop in WriteTaskRecords, or the announced count would not match
// the records that follow.
int StoredTaskCount(const std::vector<TTaskRecord>& entries) {
    int n = 0;
    for (const TTaskRecord& r : entries)
        if (r.timer == 0) ++n;
    return n;
}

// For entries with timer 0, 1, 0 the stream announces 2 and holds the first and third. With no
// entry to store it consists of the count 0 alone.
std::vector<std::uint8_t> WriteTaskRecords(const std::vector<TTaskRecord>& entries) {
    std::vector<std::uint8_t> bytes;
    rtl::TBinaryWriter out(bytes);
    out.WriteI32(StoredTaskCount(entries));
    for (const TTaskRecord& r : entries) {
        if (r.timer != 0) continue;
        WriteRecordString(out, r.title);
        WriteRecordString(out, r.memo);
        WriteRecordString(out, r.repite);
        out.WriteDouble(r.fecha);
        out.WriteDouble(r.fechafin);
        out.WriteBool(r.alashow);
        out.WriteI32(r.alatime);
        out.WriteI32(0);
    }
    return bytes;
}

}  // namespace organizer
