/*
 * Keeps the calendar's rows in memory, one sorted vector per file name, with the files held in a
 * shared object that outlives a single store. Open points FFile at one of them, and the row and
 * maintenance calls reach it through File(), which raises while the store is closed. Lookups by
 * date are binary searches, so they depend on Insert and EditSlot keeping the rows ordered by day
 * number.
 */
#include "organizer/logic/CalendarStore.h"

#include <algorithm>
#include <cmath>

namespace organizer {

namespace {

// Rounding down drops the time of day: 45000.75 and 45000.0 both give 45000.
long long DayNumber(rtl::TDateTime value) { return static_cast<long long>(std::floor(value)); }

// The note as the table's string field keeps it: Windows-1252, at most 255 bytes.
QString StoredNote(const QString& note) {
    // The cut comes after the conversion because the limit counts stored bytes; Windows-1252 has
    // one byte per character, so it cannot split one.
    rtl::AnsiString bytes = rtl::UnicodeToAnsi(note.toStdU16String());
    if (bytes.size() > static_cast<std::size_t>(kCalendarNoteSize)) bytes.resize(kCalendarNoteSize);
    return QString::fromStdU16String(rtl::AnsiToUnicode(bytes));
}

}  // namespace

void TMemoryCalendarStore::Open(const TCalendarDatabaseSettings& settings) {
    Close();
    auto it = FFiles.Files.find(settings.FileName);
    if (it == FFiles.Files.end()) {
        TMemoryCalendarFile file;
        file.Password = settings.Password;
        // Without a password the file keeps the default cipher of TMemoryCalendarFile, whatever
        // the settings name.
        if (!settings.Password.isEmpty()) file.CryptoAlgorithm = settings.CryptoAlgorithm;
        it = FFiles.Files.emplace(settings.FileName, std::move(file)).first;
    } else if (it->second.Password != settings.Password) {
        throw ECalendarStoreError("Corvanex Engine Error # 30445 Invalid password");
    }
    // Map elements stay at their address when other files are added, so the pointer remains good.
    FFile = &it->second;
}

void TMemoryCalendarStore::Close() { FFile = nullptr; }

TMemoryCalendarFile& TMemoryCalendarStore::File() const {
    if (!FFile) throw ECalendarStoreError("Cannot perform this operation on a closed dataset");
    return *FFile;
}

bool TMemoryCalendarStore::IsEmpty() const { return File().Rows.empty(); }

std::pair<std::size_t, std::size_t> TMemoryCalendarStore::DayRange(rtl::TDateTime day) const {
    const auto& rows = File().Rows;
    const long long key = DayNumber(day);
    // With days 10, 12, 12, 15 the key 12 gives [1, 3); the missing 13 gives the empty range [3,
    // 3), whose start is where that day would belong.
    const auto first = std::lower_bound(rows.begin(), rows.end(), key,
                                        [](const TCalendarRow& r, long long k) { return DayNumber(r.Day) < k; });
    const auto last = std::upper_bound(first, rows.end(), key,
                                       [](long long k, const TCalendarRow& r) { return k < DayNumber(r.Day); });
    return {static_cast<std::size_t>(first - rows.begin()), static_cast<std::size_t>(last - rows.begin())};
}

std::vector<TCalendarRow> TMemoryCalendarStore::DayRows(rtl::TDateTime day) const {
    const auto [first, last] = DayRange(day);
    const auto& rows = File().Rows;
    return std::vector<TCalendarRow>(rows.begin() + static_cast<std::ptrdiff_t>(first),
                                     rows.begin() + static_cast<std::ptrdiff_t>(last));
}

bool TMemoryCalendarStore::HasDay(rtl::TDateTime day) const {
    const auto [first, last] = DayRange(day);
    return first != last;
}

void TMemoryCalendarStore::ScanRange(rtl::TDateTime from, rtl::TDateTime to,
                                     const std::function<bool(const TCalendarRow&)>& visit) const {
    const auto& rows = File().Rows;
    // Compares whole values, not day numbers: a from of 10.5 skips the rows of day 10. The walk
    // runs over the live vector, so visit must not insert or delete rows.
    auto it = std::lower_bound(rows.begin(), rows.end(), from,
                               [](const TCalendarRow& r, rtl::TDateTime k) { return r.Day < k; });
    for (; it != rows.end() && it->Day < to; ++it)
        if (!visit(*it)) return;
}

void TMemoryCalendarStore::Insert(const TCalendarRow& row) {
    auto& rows = File().Rows;
    TCalendarRow r = row;
    r.Day = rtl::DateOf(r.Day);
    r.Note = StoredNote(r.Note);
    // The upper bound lies behind the rows of the same day, which keeps them in insertion order.
    const auto at = std::upper_bound(rows.begin(), rows.end(), DayNumber(r.Day),
                                     [](long long k, const TCalendarRow& x) { return k < DayNumber(x.Day); });
    rows.insert(at, std::move(r));
}

bool TMemoryCalendarStore::EditSlot(rtl::TDateTime day, int hour, int minute, const TCalendarRow& row) {
    auto& rows = File().Rows;
    const auto [first, last] = DayRange(day);
    for (std::size_t i = first; i < last; ++i) {
        if (rows[i].Hour != hour || rows[i].Min != minute) continue;
        if (DayNumber(row.Day) == DayNumber(rows[i].Day)) {
            // Same day: the row is overwritten where it stands and keeps its place among the day's
            // rows.
            rows[i] = row;
            rows[i].Day = rtl::DateOf(row.Day);
            rows[i].Note = StoredNote(rows[i].Note);
        } else {  // a new key moves the row to its place in the index
            // Erasing makes the indices of the range stale, hence the return right after the move.
            rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(i));
            Insert(row);
        }
        return true;
    }
    return false;
}

bool TMemoryCalendarStore::DeleteSlot(rtl::TDateTime day, int hour, int minute) {
    auto& rows = File().Rows;
    const auto [first, last] = DayRange(day);
    for (std::size_t i = first; i < last; ++i) {
        if (rows[i].Hour == hour && rows[i].Min == minute) {
            // Only the first match goes; a second row in the same slot stays.
            rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(i));
            return true;
        }
    }
    return false;
}

int TMemoryCalendarStore::DeleteBefore(rtl::TDateTime day) {
    auto& rows = File().Rows;
    // The start of the day's range is also the number of earlier rows, even when the day itself
    // has none.
    const auto [first, last] = DayRange(day);
    (void)last;
    rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(first));
    return static_cast<int>(first);
}

void TMemoryCalendarStore::EmptyTable() { File().Rows.clear(); }

void TMemoryCalendarStore::Compact(const TCalendarProgress& progress) {
    TMemoryCalendarFile& file = File();
    // The flag is shared by the stores on these files and is cleared before raising, so a retry
    // succeeds.
    if (FFiles.FailNextMaintenance) {
        FFiles.FailNextMaintenance = false;
        throw ECalendarStoreError("Corvanex Engine Error # 30456 Operation Compact failed: disk full");
    }
    for (int p = 0; p <= 100; p += 50)
        if (progress) progress(p);
    ++file.Compactions;
}

void TMemoryCalendarStore::ChangePassword(const QString& password, dbengine::TCVXCryptoAlgorithm algorithm,
                                          const TCalendarProgress& progress) {
    TMemoryCalendarFile& file = File();
    // Raised before any assignment, so a failed change leaves the password and cipher as they
    // were.
    if (FFiles.FailNextMaintenance) {
        FFiles.FailNextMaintenance = false;
        throw ECalendarStoreError("Corvanex Engine Error # 30456 Operation ChangePassword failed: disk full");
    }
    for (int p = 0; p <= 100; p += 50)
        if (progress) progress(p);
    file.Password = password;
    // Stored even with an empty password; Encrypted() looks at the password alone.
    file.CryptoAlgorithm = algorithm;
}

dbengine::TCVXCryptoAlgorithm TMemoryCalendarStore::CryptoAlgorithm() const { return File().CryptoAlgorithm; }

bool TMemoryCalendarStore::Encrypted() const { return !File().Password.isEmpty(); }

}  // namespace organizer
