/*
 * Pins the storage layout and text forms of field values with hand-written expectations. The first
 * tests cover the size of a value by type and the copying of a value into a buffer that the caller
 * must free through MemoryManager. The others cover conversions: case mapping, the ten-byte
 * extended format, and numbers, currency, dates and times to and from text. Parsers are tested
 * with malformed input as well, which must raise rtl::EConvertError instead of returning a partial
 * value.
 */
#include "dbengine/storage/CVXTypesRoutines.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "dbengine/storage/CVXExcept.h"
#include "dbengine/storage/CVXMemory.h"

using namespace dbengine;

TEST(DataSize, ByStorageType) {
    // Text and byte types need one extra unit: 20 characters take 20 + 1 = 21 bytes, wide ones (20
    // + 1) * 2 = 42, and 16 bytes take 17. Fixed-width types ignore the declared size, as the 99
    // given for an 8-bit integer and the 5 for a clob show.
    struct { TCVXBaseFieldType type; std::int32_t size, bytes; } cases[] = {
        {bftChar, 20, 21},        {bftVarchar, 20, 21},      {bftWideChar, 20, 42},   {bftWideVarchar, 0, 2},
        {bftSignedInt8, 99, 1},   {bftUnsignedInt8, 0, 1},   {bftSignedInt16, 0, 2},  {bftUnsignedInt16, 0, 2},
        {bftLogical, 0, 2},       {bftSignedInt32, 0, 4},    {bftUnsignedInt32, 0, 4}, {bftSingle, 0, 4},
        {bftDate, 0, 4},          {bftTime, 0, 4},           {bftSignedInt64, 0, 8},  {bftDouble, 0, 8},
        {bftDateTime, 0, 8},      {bftCurrency, 0, 8},       {bftExtended, 0, 10},    {bftBlob, 0, 10},
        {bftClob, 5, 10},         {bftWideClob, 0, 10},      {bftBytes, 16, 17},      {bftVarBytes, 16, 17}};
    for (auto c : cases) EXPECT_EQ(GetDataSize(c.type, c.size), c.bytes) << int(c.type);
}

TEST(DataSize, UnknownTypesAndOverflowRaise) {
    // bftBFile is a named type but has no size here, and the message calls it 'Unknown' as well.
    for (auto t : {bftUnknown, bftBFile}) {
        try {
            GetDataSize(t, 0);
            ADD_FAILURE();
        } catch (const ECVXException& e) {
            EXPECT_EQ(e.NativeError(), 30050);
            EXPECT_NE(std::string(e.what()).find("Unknown DataType: 'Unknown'"), std::string::npos);
        }
    }
    EXPECT_THROW(GetDataSize(bftVarchar, 2147483647), EIntOverflow);
    EXPECT_THROW(GetDataSize(bftBytes, 2147483647), EIntOverflow);
    // (1073741824 + 1) * 2 exceeds the 32-bit maximum of 2147483647, while (1073741822 + 1) * 2 =
    // 2147483646 below still fits. A wrapped size would lead to a buffer that is too small.
    EXPECT_THROW(GetDataSize(bftWideChar, 1073741824), EIntOverflow);
    EXPECT_EQ(GetDataSize(bftWideChar, 1073741822), 2147483646);
}

TEST(ValueToBuffer, TextGetsItsTerminatorAndNumbersTheirWidth) {
    void* p = nullptr;
    std::int32_t size = -1;
    ValueToBuffer(bftVarchar, std::string_view("abc"), p, size);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(size, 4);
    EXPECT_EQ(std::memcmp(p, "abc", 4), 0);
    EXPECT_EQ(MemoryManager().GetMemoryBufferSize(p), 4);
    MemoryManager().FreeAndNillMem(p);

    // Even an empty wide string takes one terminator of two bytes, so the pointer is not null.
    ValueToBuffer(bftWideChar, std::u16string_view(u""), p, size);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(size, 2);
    EXPECT_EQ(std::memcmp(p, "\0\0", 2), 0);
    MemoryManager().FreeAndNillMem(p);

    // The explicit length 5 keeps the embedded zero in the view. The copy ends there: "ab" plus
    // the terminator is 3 bytes.
    ValueToBuffer(bftVarchar, std::string_view("ab\0cd", 5), p, size);  // up to the first zero
    EXPECT_EQ(size, 3);
    MemoryManager().FreeAndNillMem(p);

    const std::uint8_t ext[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    ValueToBuffer(bftExtended, ext, p, size);
    EXPECT_EQ(size, 10);
    EXPECT_EQ(std::memcmp(p, ext, 10), 0);
    MemoryManager().FreeAndNillMem(p);
}

TEST(ValueToBuffer, FailureBeforeTheBufferLeavesNilSilently) {
    // Starting values that no success would leave show what the call touches: p is reset to null,
    // while size keeps its 77. Callers must therefore test the pointer and not the size.
    void* p = reinterpret_cast<void*>(1);
    std::int32_t size = 77;
    const std::int32_t v = 5;
    ValueToBuffer(bftBFile, &v, p, size);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(size, 77);
    // A failure after the buffer was taken (nothing to copy from) is 30054.
    try {
        ValueToBuffer(bftSignedInt32, static_cast<const void*>(nullptr), p, size);
        ADD_FAILURE();
    } catch (const ECVXException& e) {
        EXPECT_EQ(e.NativeError(), 30054);
    }
}

TEST(CaseMappingWide, UsesTheEngineCaseRule) {
    EXPECT_EQ(UpperCaseWide(u""), u"");
    // The sharp s stays as it is, because its capital form would be two letters and the mapping
    // keeps the length.
    EXPECT_EQ(UpperCaseWide(u"stra\u00dfe \u00e9t\u00e9"), u"STRA\u00dfE \u00c9T\u00c9");
    EXPECT_EQ(LowerCaseWide(u"\u0416AB"), u"\u0436ab");
}

TEST(Extended, TenByteFormRoundTrips) {
    // The bytes are little-endian, so sign and exponent come last. For -2.0 the exponent is 16383
    // + 1 = 0x4000, the sign bit makes it 0xC000, stored as 0x00, 0xC0; the significand is the
    // integer bit alone, 0x80 in byte 7.
    struct { long double v; std::uint8_t bytes[10]; } cases[] = {
        // Sign, 15-bit exponent with bias 16383, 64-bit significand with the integer bit.
        {1.0L, {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F}},
        {-2.0L, {0, 0, 0, 0, 0, 0, 0, 0x80, 0x00, 0xC0}},
        {0.0L, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {std::numeric_limits<long double>::infinity(), {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x7F}},
    };
    for (const auto& c : cases) {
        std::uint8_t b[10];
        LongDoubleToExtended(c.v, b);
        EXPECT_EQ(std::memcmp(b, c.bytes, 10), 0) << static_cast<double>(c.v);
        EXPECT_EQ(ExtendedToLongDouble(c.bytes), c.v);
    }
    std::uint8_t nanBytes[10];
    // NaN is tested apart from the table because it compares unequal to itself.
    LongDoubleToExtended(std::numeric_limits<long double>::quiet_NaN(), nanBytes);
    EXPECT_TRUE(std::isnan(ExtendedToLongDouble(nanBytes)));
#if (defined(__x86_64__) || defined(__i386__)) && LDBL_MANT_DIG == 64
    // On x87 hardware the compiler's own long double is this format.
    std::mt19937_64 rng(7);
    for (int i = 0; i < 2000; ++i) {
        // A 64-bit integer fits the significand exactly, and scaling by 2 to the power -100 to 99
        // keeps it exact, so the bytes can be compared without rounding.
        const long double v = std::ldexp(static_cast<long double>(static_cast<std::int64_t>(rng())), int(rng() % 200) - 100);
        std::uint8_t mine[10], native[16] = {};
        LongDoubleToExtended(v, mine);
        // A long double occupies 12 or 16 bytes in memory but only the first 10 carry the value;
        // the rest is padding and stays out of the comparison.
        std::memcpy(native, &v, sizeof v);
        ASSERT_EQ(std::memcmp(mine, native, 10), 0) << static_cast<double>(v);
        ASSERT_EQ(ExtendedToLongDouble(native), v);
    }
    // A denormal has exponent 0 and no integer bit, a form that the table above reaches only
    // through zero.
    const long double tiny = LDBL_TRUE_MIN * 3;  // denormal
    std::uint8_t mine[10], native[16] = {};
    LongDoubleToExtended(tiny, mine);
    std::memcpy(native, &tiny, sizeof tiny);
    EXPECT_EQ(std::memcmp(mine, native, 10), 0);
    EXPECT_EQ(ExtendedToLongDouble(mine), tiny);
#endif
}

TEST(TextForms, NumbersPrintAndParseWithAFixedDecimalPoint) {
    struct { long double v; const char* text; } prints[] = {
        {0, "0"}, {1.5L, "1.5"}, {-0.25L, "-0.25"}, {1e20L, "1E20"}, {1e-5L, "1E-5"}, {0.0001L, "0.0001"},
        {123456789012345.0L, "123456789012345"}, {1234567890123456.0L, "1.23456789012346E15"}, {0.1L, "0.1"}};
    // Output keeps 15 significant digits. The 15-digit number prints in full; the 16-digit one is
    // rounded to 1.23456789012346 and takes an exponent. On the small side 0.0001 is still written
    // out and 1e-5 is not.
    for (auto c : prints) EXPECT_EQ(CVXFloatToStr(c.v), c.text);

    struct { const char16_t* text; long double v; } parses[] = {
        {u"1.5", 1.5L}, {u" -2.5E3 ", -2500.0L}, {u"+.5", 0.5L}, {u"7.", 7.0L}, {u"1e-2", 0.01L}};
    for (auto c : parses) EXPECT_EQ(CVXStrToFloat(c.text), c.v) << rtl::U8(c.text);
    // The C library's strtold accepts inf, nan and 0x10, so the parser must refuse them itself,
    // along with a decimal comma and trailing characters.
    for (const char16_t* bad : {u"", u"1,5", u"abc", u"1e", u"--1", u"1.5x", u"inf", u"nan", u"0x10", u"1e99999", u"."})
        EXPECT_THROW(CVXStrToFloat(bad), rtl::EConvertError) << rtl::U8(bad);

    EXPECT_GT(CVXStrToFloat(u"1e999"), 1e308L);  // beyond double, inside extended
    EXPECT_EQ(CVXCurrToStr(12.34567), "12.3457");
    // Rounding to four decimals leaves zero, which must print without a minus sign.
    EXPECT_EQ(CVXCurrToStr(-0.00001), "0");
    EXPECT_EQ(CVXCurrToStr(100), "100");
    // Currency is a 64-bit integer counting ten-thousandths, so 9223372036854775807 / 10000 is the
    // largest value and the next whole number is refused.
    EXPECT_EQ(CVXStrToCurr(u"922337203685477.5807"), 922337203685477.5807);
    EXPECT_THROW(CVXStrToCurr(u"922337203685478"), rtl::EConvertError);
    EXPECT_THROW(CVXFloatToCurr(std::nan("")), rtl::EConvertError);
}

TEST(TextForms, DatesAndTimesRoundTrip) {
    const TDateTime d = rtl::EncodeDate(2017, 3, 5);
    const TDateTime t = rtl::EncodeTime(7, 8, 9, 0);
    EXPECT_EQ(CVXDateToStr(d), "2017-03-05");
    // Day numbers start at 1 for 0001-01-01, which makes 0 as invalid as NullDate.
    EXPECT_EQ(CVXDateToStr(CVXDateToTDate(1)), "0001-01-01");
    EXPECT_EQ(CVXTimeToStr(t), "07:08:09");
    EXPECT_EQ(CVXDateTimeToStr(d + t), "2017-03-05 07:08:09");
    // A value at midnight prints as a date alone, and the parser accepts that short form back.
    EXPECT_EQ(CVXDateTimeToStr(d), "2017-03-05");
    EXPECT_THROW(CVXDateToStr(CVXDateToTDate(0)), rtl::EConvertError);
    EXPECT_THROW(CVXDateToStr(CVXDateToTDate(NullDate)), rtl::EConvertError);

    EXPECT_EQ(CVXStrToDate(u"2017-03-05"), d);
    EXPECT_EQ(CVXStrToDate(u" 2017/3/5 "), d);
    EXPECT_EQ(CVXStrToTime(u"7:08:09"), t);
    EXPECT_EQ(CVXStrToTime(u"07:08"), rtl::EncodeTime(7, 8, 0, 0));
    // The digits after the point are a count of milliseconds: .5 means 5 ms, not half a second.
    EXPECT_EQ(CVXStrToTime(u"07:08:09.5"), rtl::EncodeTime(7, 8, 9, 5));
    EXPECT_EQ(CVXStrToDateTime(u"2017-03-05 07:08:09"), d + t);
    EXPECT_EQ(CVXStrToDateTime(u"2017-03-05"), d);
    // The two separators must be the same, the day must exist in its month, and nothing may follow
    // it.
    for (const char16_t* bad : {u"2017-03", u"2017-03/05", u"2017-02-30", u"5.3.2017x", u""})
        EXPECT_THROW(CVXStrToDate(bad), rtl::EConvertError) << rtl::U8(bad);
    // Hours end at 23, and minutes are required: "12" alone is no time.
    for (const char16_t* bad : {u"24:00", u"12", u"12:60", u"12:00 PM"})
        EXPECT_THROW(CVXStrToTime(bad), rtl::EConvertError) << rtl::U8(bad);
    EXPECT_THROW(CVXStrToDateTime(u"2017-03-05 25:00"), rtl::EConvertError);
}
