/*
 * Turns the plain byte stream of the repeating events into rule records and back. Both directions
 * go field by field in the same order with nothing in the stream to name a field, so a change on
 * one side must be matched on the other. Read hands back a list only after the whole stream has
 * passed its checks.
 */
#include "organizer/logic/CalendarRecords.h"

#include <string>

#include "organizer/logic/RecordStrings.h"
#include "platform/rtl/BinaryIO.h"

namespace organizer {

namespace {

// The fixed part of a record beside its text.
constexpr std::uint64_t kFixedRecordBytes = 73;

// Also handed to ReadRecordString as its way to report a bad note.
[[noreturn]] void Damaged(const std::string& what) {
    throw ECalendarFileError("The repeating events file is damaged: " + what);
}

}  // namespace

std::vector<TCalendarRuleRecord> TCalendarRuleReader::Read(std::span<const std::uint8_t> plain) {
    rtl::TBinaryReader in(plain);
    std::vector<TCalendarRuleRecord> rules;
    try {
        const std::int32_t count = in.ReadI32();
        if (count < 0) Damaged("negative rule count");
        // Checked before reserve, so a bogus count cannot ask for a huge allocation. Three rules
        // need at least 3 * 73 = 219 bytes after the count; the 64-bit product cannot overflow.
        if (static_cast<std::uint64_t>(count) * kFixedRecordBytes > in.Remaining())
            Damaged("more rules announced than it holds");
        rules.reserve(static_cast<std::size_t>(count));
        for (std::int32_t i = 0; i < count; ++i) {
            TCalendarRuleRecord r;
            r.Note = ReadRecordString(in, "a note", Damaged);
            r.Color = in.ReadI32();
            r.Alarm = in.ReadI32();
            r.Bold = in.ReadBool();
            r.Italic = in.ReadBool();
            r.Hour = in.ReadI32();
            r.Min = in.ReadI32();
            r.LHour = in.ReadI32();
            r.LMin = in.ReadI32();
            r.Day = in.ReadDouble();
            r.repite = in.ReadI32();
            r.tiporepite = in.ReadI32();
            r.mesrepiteby = in.ReadI32();
            r.every = in.ReadI32();
            r.times = in.ReadI32();
            for (auto& d : r.days) d = in.ReadU8();
            r.hasta = in.ReadDouble();
            rules.push_back(std::move(r));
        }
    } catch (const rtl::EShortReadError&) {
        // Only short reads are translated here: Damaged calls inside the try block throw another
        // type and pass through.
        Damaged("it ends inside a rule");
    }
    if (in.Remaining() != 0) Damaged("bytes follow the last rule");
    return rules;
}

std::vector<std::uint8_t> WriteCalendarRules(const std::vector<TCalendarRuleRecord>& rules) {
    std::vector<std::uint8_t> bytes;
    rtl::TBinaryWriter out(bytes);
    // An empty list still yields a stream, the count 0 alone, which Read accepts as no rules.
    out.WriteI32(static_cast<std::int32_t>(rules.size()));
    for (const TCalendarRuleRecord& r : rules) {
        WriteRecordString(out, r.Note);
        out.WriteI32(r.Color);
        out.WriteI32(r.Alarm);
        out.WriteBool(r.Bold);
        out.WriteBool(r.Italic);
        out.WriteI32(r.Hour);
        out.WriteI32(r.Min);
        out.WriteI32(r.LHour);
        out.WriteI32(r.LMin);
        out.WriteDouble(r.Day);
        out.WriteI32(r.repite);
        out.WriteI32(r.tiporepite);
        out.WriteI32(r.mesrepiteby);
        out.WriteI32(r.every);
        out.WriteI32(r.times);
        for (std::uint8_t d : r.days) out.WriteU8(d);
        out.WriteDouble(r.hasta);
    }
    return bytes;
}

}  // namespace organizer
