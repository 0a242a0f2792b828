#include "organizer/logic/TasksRecords.h"

#include <string>

#include "platform/rtl/BinaryIO.h"

namespace organizer {

namespace {

// The fixed part of a record beside its three strings: three lengths, two
// dates, the flag and two integers.
constexpr std::uint64_t kFixedRecordBytes = 3 * 4 + 2 * 8 + 1 + 4 + 4;

[[noreturn]] void Damaged(const std::string& what) {
    throw ETasksFileError("The tasks file is damaged: " + what);
}

rtl::String ReadString(rtl::TBinaryReader& in, const char* field) {
    const std::int32_t length = in.ReadI32();
    if (length < 0) Damaged(std::string("negative length of ") + field);
    if (static_cast<std::uint64_t>(length) * 2 > in.Remaining()) Damaged(std::string(field) + " runs past the end");
    rtl::String s;
    s.reserve(static_cast<std::size_t>(length));
    for (std::int32_t i = 0; i < length; ++i) s.push_back(static_cast<char16_t>(in.ReadU16()));
    return s;
}

void WriteString(rtl::TBinaryWriter& out, const rtl::String& s) {
    out.WriteI32(static_cast<std::int32_t>(s.size()));
    for (char16_t unit : s) out.WriteU16(static_cast<std::uint16_t>(unit));
}

}  // namespace

std::vector<TTaskRecord> TTasksRecordReader::Read(std::span<const std::uint8_t> plain) {
    rtl::TBinaryReader in(plain);
    std::vector<TTaskRecord> records;
    try {
        const std::int32_t count = in.ReadI32();
        if (count < 0) Damaged("negative record count");
        if (static_cast<std::uint64_t>(count) * kFixedRecordBytes > in.Remaining())
            Damaged("more records announced than it holds");
        records.reserve(static_cast<std::size_t>(count));
        for (std::int32_t i = 0; i < count; ++i) {
            TTaskRecord r;
            r.title = ReadString(in, "a title");
            r.memo = ReadString(in, "a memo");
            r.repite = ReadString(in, "a repetition");
            r.fecha = in.ReadDouble();
            r.fechafin = in.ReadDouble();
            r.alashow = in.ReadBool();
            r.alatime = in.ReadI32();
            r.timer = in.ReadI32();
            records.push_back(std::move(r));
        }
    } catch (const rtl::EShortReadError&) {
        Damaged("it ends inside a record");
    }
    if (in.Remaining() != 0) Damaged("bytes follow the last record");
    return records;
}

int StoredTaskCount(const std::vector<TTaskRecord>& entries) {
    int n = 0;
    for (const TTaskRecord& r : entries)
        if (r.timer == 0) ++n;
    return n;
}

std::vector<std::uint8_t> WriteTaskRecords(const std::vector<TTaskRecord>& entries) {
    std::vector<std::uint8_t> bytes;
    rtl::TBinaryWriter out(bytes);
    out.WriteI32(StoredTaskCount(entries));
    for (const TTaskRecord& r : entries) {
        if (r.timer != 0) continue;
        WriteString(out, r.title);
        WriteString(out, r.memo);
        WriteString(out, r.repite);
        out.WriteDouble(r.fecha);
        out.WriteDouble(r.fechafin);
        out.WriteBool(r.alashow);
        out.WriteI32(r.alatime);
        out.WriteI32(0);
    }
    return bytes;
}

}  // namespace organizer
