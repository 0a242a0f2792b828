#pragma once
// The plain stream of the tasks file: the reader and writer of its records.
// This module uses nothing but the standard library and platform/rtl, so the
// fuzz target builds it without Qt.
//
// Layout, all integers little-endian, no header, version or trailer:
//   int32 N, then N records of
//     int32 L1, L1 UTF-16LE units of title
//     int32 L2, L2 units of memo
//     int32 L3, L3 units of repite (7: one character per weekday, Sunday first)
//     double fecha, double fechafin (days since 1899-12-30, fraction = time)
//     uint8 alashow (0/1), int32 alatime, int32 timer (always 0 in a file)
// so a record takes 51 + 2 * (L1 + L2) bytes when L3 is 7. Timers are never
// written and the timer length is not stored.
//
// TTasksRecordReader checks every count against what is left before it trusts
// it and refuses a stream with bytes after the last record: a damaged stream is
// an error, never a shorter list.

#include <cstdint>
#include <span>
#include <vector>

#include "platform/rtl/SysUtils.h"

namespace organizer {

// One task or timer as the file knows it (the timer length stays with the tasks list).
struct TTaskRecord {
    rtl::String title;
    rtl::String memo;
    rtl::String repite;
    double fecha = 0;
    double fechafin = 0;
    bool alashow = false;
    std::int32_t alatime = 0;
    std::int32_t timer = 0;
};

class ETasksFileError : public rtl::Exception {
public:
    using rtl::Exception::Exception;
};

class TTasksRecordReader {
public:
    // The records of a whole plain stream. Raises ETasksFileError when the
    // stream is short, a count is negative or beyond what is left, or bytes follow.
    static std::vector<TTaskRecord> Read(std::span<const std::uint8_t> plain);
};

// The number of entries the file stores (those with timer = 0).
int StoredTaskCount(const std::vector<TTaskRecord>& entries);
// The plain stream of the stored entries, in list order. The caller shreds the
// file instead of writing when StoredTaskCount is 0.
std::vector<std::uint8_t> WriteTaskRecords(const std::vector<TTaskRecord>& entries);

}  // namespace organizer
