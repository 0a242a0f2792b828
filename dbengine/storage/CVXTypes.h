#pragma once
// The engine's shared types and the field-type table that ties them together.
//
// Every enumeration here is stored by its ordinal in database files (value
// streams, metadata, page headers): the ordinals never change and new values
// only ever go at the end. The SQL type table is the one source for the
// relations between SQL type names, column types, storage types and the
// dataset layer's field types; every look-up takes the first matching row.
//
// The date and time routines, the LIKE matcher and the SQL literal parsers
// are plain routines without state.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/rtl/DateUtils.h"
#include "platform/rtl/SysUtils.h"

namespace dbengine {

// --- Storage and column types ---------------------------------------------

// How a value lies in a record buffer (one byte on disk).
enum TCVXBaseFieldType : std::uint8_t {
    bftUnknown = 0,
    bftChar,
    bftWideChar,
    bftVarchar,
    bftWideVarchar,
    bftSignedInt8,
    bftSignedInt16,
    bftSignedInt32,
    bftSignedInt64,
    bftUnsignedInt8,
    bftUnsignedInt16,
    bftUnsignedInt32,
    bftSingle,
    bftDouble,
    bftExtended,
    bftDate,
    bftTime,
    bftDateTime,
    bftBlob,
    bftClob,
    bftWideClob,
    bftLogical,
    bftCurrency,
    bftBytes,
    bftVarBytes,
    bftBFile,  // 25
};
inline constexpr int BaseFieldTypeCount = 26;

// What the user declared for a column (one byte on disk).
enum TCVXAdvancedFieldType : std::uint8_t {
    aftUnknown = 0,
    aftChar,
    aftString,
    aftWideChar,
    aftWideString,
    aftShortint,
    aftSmallint,
    aftInteger,
    aftLargeint,
    aftByte,
    aftWord,
    aftCardinal,
    aftAutoInc,
    aftAutoIncShortint,
    aftAutoIncSmallint,
    aftAutoIncInteger,
    aftAutoIncLargeint,
    aftAutoIncByte,
    aftAutoIncWord,
    aftAutoIncCardinal,
    aftSingle,
    aftDouble,
    aftExtended,
    aftBoolean,
    aftCurrency,
    aftDate,
    aftTime,
    aftDateTime,
    aftTimeStamp,
    aftBytes,
    aftVarBytes,
    aftBlob,
    aftGraphic,
    aftMemo,
    aftFormattedMemo,
    aftWideMemo,
    aftGuid,  // 36
};
inline constexpr int AdvancedFieldTypeCount = 37;

// The dataset layer's field types, in the ordinal order of the platform's
// dataset framework (error texts show the ordinal).
enum TFieldType : std::uint8_t {
    ftUnknown = 0, ftString, ftSmallint, ftInteger, ftWord, ftBoolean, ftFloat, ftCurrency,
    ftBCD, ftDate, ftTime, ftDateTime, ftBytes, ftVarBytes, ftAutoInc, ftBlob, ftMemo,
    ftGraphic, ftFmtMemo, ftParadoxOle, ftDBaseOle, ftTypedBinary, ftCursor, ftFixedChar,
    ftWideString, ftLargeint, ftADT, ftArray, ftReference, ftDataSet, ftOraBlob, ftOraClob,
    ftVariant, ftInterface, ftIDispatch, ftGuid, ftTimeStamp, ftFMTBcd, ftFixedWideChar,
    ftWideMemo, ftOraTimeStamp, ftOraInterval, ftLongWord, ftShortint, ftByte, ftExtended,
    ftConnection, ftParams, ftStream, ftTimeStampOffset, ftObject, ftSingle,
};
inline constexpr int FieldTypeCount = 52;

// --- Engine enumerations ---------------------------------------------------

enum TCVXCompareResult : std::uint8_t {
    cmprEqual = 0, cmprLower, cmprGreater, cmprLeftNull, cmprRightNull, cmprBothNull,
};
enum TCVXGetRecordMode : std::uint8_t { grmCurrent = 0, grmNext, grmPrior };
enum TCVXGetRecordResult : std::uint8_t { grrOK = 0, grrBOF, grrEOF, grrError };
enum TCVXBLOBOpenMode : std::uint8_t { bomWrite = 0, bomRead, bomReadWrite };
enum TCVXSearchCondition : std::uint8_t {
    scNone = 0, scEqual, scLower, scGreater, scLowerEqual, scGreaterEqual,
};
enum TCVXLockType : std::uint8_t { ltIS = 0, ltS, ltSIRW, ltXIRW, ltRW, ltU, ltX };
enum TCVXConstraintType : std::uint8_t { ctPK = 0, ctFK, ctUnique, ctNotNull, ctCheck };
enum TCVXIndexType : std::uint8_t { itBTree = 0, itAnotherOne };
enum TCVXCryptoAlgorithm : std::uint8_t {
    craRijndael_128 = 0, craRijndael_256, craDES_Single, craDES_Triple, craBlowfish,
    craTwofish_128, craTwofish_256, craSquare,
};
enum TCVXCompressionAlgorithm : std::uint8_t { acaNone = 0, acaZLIB, acaBZIP, acaPPM };

// --- Records ---------------------------------------------------------------

#pragma pack(push, 1)
// The address of a record, a BLOB value or a page item: stored, copied and
// compared as these six bytes (little-endian PageNo, then PageItemNo).
struct TCVXPageItemID {
    std::int32_t PageNo = 0;
    std::uint16_t PageItemNo = 0;
    friend bool operator==(const TCVXPageItemID&, const TCVXPageItemID&) = default;
};
#pragma pack(pop)
static_assert(sizeof(TCVXPageItemID) == 6, "TCVXPageItemID is stored as 6 bytes");

// Where a record (its page) a reader comes to next lies, for a walk that may
// read the pages of the records after it ahead, together: in memory (or in
// a store that reads nothing ahead: nothing to do), read ahead already and
// waiting, or only in the file, to be read from there.
enum class TCVXReadAhead : std::uint8_t { InMemory, Underway, Wanted };

// One navigation request between a cursor and a record manager or index. It
// lives only in memory, so it keeps the natural layout of its members.
struct TCVXNavigationInfo {
    TCVXGetRecordMode GetRecordMode = grmCurrent;
    std::int32_t IndexID = -1;  // -1: physical order
    TCVXPageItemID RecordID;    // in and out
    std::uint8_t* RecordBuffer = nullptr;  // memory record buffer to fill, or nullptr
    bool FirstPosition = false;  // in and out: before the first record
    bool LastPosition = false;   // in and out: after the last record
    TCVXGetRecordResult GetRecordResult = grrOK;  // out
};

// The engine's date and time form: Date counts days so that 0001-01-01 is day
// 1 (1899-12-30 is 693594); Time counts milliseconds since midnight.
struct TCVXDateTime {
    std::int32_t Date = 0;
    std::int32_t Time = 0;
    friend bool operator==(const TCVXDateTime&, const TCVXDateTime&) = default;
};
static_assert(sizeof(TCVXDateTime) == 8, "TCVXDateTime is stored as 8 bytes");

// The day number that marks a missing date.
inline constexpr std::int32_t NullDate = INT32_MIN;
// The platform's date-time: days since 1899-12-30, fraction = time of day.
using rtl::TDateTime;
using rtl::DateDelta;    // 1899-12-30 as a day number counted from 0001-01-01 = 1
using rtl::MSecsPerDay;

// --- The SQL type table ----------------------------------------------------

struct TSQLFieldType {
    const char* SqlName;
    TCVXAdvancedFieldType AdvancedFieldType;
    TCVXBaseFieldType BaseFieldType;
    TFieldType FieldType;
};
inline constexpr int SQLFieldTypeCount = 62;
extern const TSQLFieldType SQLFieldTypes[SQLFieldTypeCount];

// First-match look-ups (see the table's comment in the source for the rows).
TCVXBaseFieldType AdvancedToBaseFieldType(TCVXAdvancedFieldType t);     // bftUnknown when none
TCVXAdvancedFieldType BaseToAdvancedFieldType(TCVXBaseFieldType t);     // aftUnknown when none
// Raises ECVXException 30289 for a field type without a row.
TCVXAdvancedFieldType FieldTypeToAdvancedFieldType(TFieldType t);
TFieldType AdvancedFieldTypeToFieldType(TCVXAdvancedFieldType t);        // ftUnknown when none
std::string AdvancedFieldTypeToSQLName(TCVXAdvancedFieldType t);        // "Unknown" when none
std::string BaseFieldTypeToSQLName(TCVXBaseFieldType t);                // "Unknown" when none
// The name's ASCII letters are upper-cased before the search.
TCVXAdvancedFieldType SQLNameToAdvancedFieldType(std::string_view name);

// --- Type predicates -------------------------------------------------------

bool IsBLOBFieldType(TCVXBaseFieldType t);
bool IsBLOBAdvancedFieldType(TCVXAdvancedFieldType t);
bool IsStringFieldType(TCVXBaseFieldType t);
bool IsStringAdvancedFieldType(TCVXAdvancedFieldType t);
bool IsWideStringFieldType(TCVXBaseFieldType t);
bool IsWideStringAdvancedFieldType(TCVXAdvancedFieldType t);
bool IsBytesAdvancedFieldType(TCVXAdvancedFieldType t);
bool IsAutoincAdvancedFieldType(TCVXAdvancedFieldType t);
bool IsNumericFieldType(TCVXBaseFieldType t);
bool IsNumericAdvancedFieldType(TCVXAdvancedFieldType t);
bool IsDateTimeFieldType(TCVXBaseFieldType t);
bool IsDateTimeAdvancedFieldType(TCVXAdvancedFieldType t);
bool IsStringOrBytesAdvancedFieldType(TCVXAdvancedFieldType t);
// The targets allowed for CAST.
bool IsValidCastType(TCVXAdvancedFieldType t);

// --- Dates and times -------------------------------------------------------

// Whole days of the date-time (toward zero) + 693594, kept to its low 32 bits;
// a date-time that is not a finite 64-bit day count raises rtl::EConvertError.
std::int32_t TDateToCVXDate(TDateTime value);
TDateTime CVXDateToTDate(std::int32_t day);
// Fraction of the date-time x 86400000, halves to even (negative before 1899-12-30).
std::int32_t TTimeToCVXTime(TDateTime value);
TDateTime CVXTimeToTTime(std::int32_t msecs);
TCVXDateTime TDateTimeToCVXDateTime(TDateTime value);
// The time of day is kept whatever the day: a Time of either sign before
// 1899-12-30, and with the no-date day of a time-only value.
TDateTime CVXDateTimeToTDateTime(const TCVXDateTime& value);

// SQL literals: groups of exactly 4-2-2 (date), 2-2-2 (time) or 4-2-2-2-2-2
// digits, each group ended by any one character; at most one character may
// follow the last group. Malformed text gives False; a well-formed text with
// an impossible value (month 13, hour 24) raises rtl::EConvertError (the
// calendar is rtl's: years 1..9999).
bool TryParseSQLDate(std::string_view text, TDateTime& result);
bool TryParseSQLTime(std::string_view text, TDateTime& result);
bool TryParseSQLTimestamp(std::string_view text, TDateTime& result);
inline bool TryParseSQLDateTime(std::string_view text, TDateTime& result) {
    return TryParseSQLTimestamp(text, result);
}

// --- LIKE ------------------------------------------------------------------

// SQL LIKE with "%" and "_", an optional escape character, and optional case
// insensitivity; characters compare through the engine collation
// (rtl/Collation), one at a time. The single-byte form takes Windows-1252
// text. Both forms stop at the end of the views or at a zero character.
bool MatchLikePatternA(std::string_view text, std::string_view pattern, bool escapeWanted,
                       char escapeChar, bool caseInsensitive);
bool MatchLikePatternW(std::u16string_view text, std::u16string_view pattern,
                       bool escapeWanted, char16_t escapeChar, bool caseInsensitive);

// --- Bits and names --------------------------------------------------------

// Bit n of a byte buffer: byte n div 8, mask 1 shl (n mod 8). n >= 0.
inline bool IsBitSet(std::int64_t bitNo, const void* bytes) {
    return (static_cast<const std::uint8_t*>(bytes)[bitNo >> 3] >> (bitNo & 7)) & 1;
}
inline void SetBit(bool value, std::int64_t bitNo, void* bytes) {
    auto* b = static_cast<std::uint8_t*>(bytes) + (bitNo >> 3);
    const auto mask = static_cast<std::uint8_t>(1u << (bitNo & 7));
    *b = value ? static_cast<std::uint8_t>(*b | mask) : static_cast<std::uint8_t>(*b & ~mask);
}

// prefix + a new GUID in its braced text form ("{8-4-4-4-12}", upper-case hex, 38 characters).
std::string MakeUniqueName(std::string_view prefix);

}  // namespace dbengine
