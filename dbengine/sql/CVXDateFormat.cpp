/*
 * Turns a mask into a token list once, in the constructor, and then lets every const method walk
 * that list in order. The list is the only state, so one formatter can serve many values. ToString
 * appends a piece of text per token, while ToDate moves a read position through the input, gathers
 * the parts and builds the date-time at the end. GetStringMaxSize and GetDataType judge the mask
 * alone, so a result's width and type are known before a value exists. Token kinds double as
 * indexes into the mask word table, which ties the table to the enum.
 */
#include "dbengine/sql/CVXDateFormat.h"

#include <algorithm>
#include <array>

#include "dbengine/storage/CVXExcept.h"
#include "platform/rtl/DateUtils.h"

namespace dbengine {

namespace {

// The position of each word is its TDateFormatType value: the constructor casts the index to the
// enum and DebugGetTotenList goes the other way. A word added or moved here must be added or moved
// at the same place in the enum.
constexpr std::array<std::u16string_view, 26> MaskTexts = {
    u"YYYY", u"YY", u"YEAR", u"Q",  u"MONTH", u"MON", u"MM", u"M",  u"RM",  u"DDD", u"DD", u"DAY", u"DY",
    u"DW",   u"D",  u"HH12", u"HH24", u"HH",  u"H12", u"H24", u"H", u"NN", u"N",   u"SS", u"S",   u"AMPM"};

// Gives 5, for MONTH. The constructor tries no longer candidate than this, so the bound follows
// the table when a longer word is added.
constexpr std::size_t LongestMaskText() {
    std::size_t n = 0;
    for (auto t : MaskTexts) n = std::max(n, t.size());
    return n;
}
constexpr std::size_t MaxMaskLength = LongestMaskText();

constexpr std::array<std::u16string_view, 12> RomanMonths = {u"I",   u"II", u"III", u"IV", u"V",  u"VI",
                                                             u"VII", u"VIII", u"IX", u"X",  u"XI", u"XII"};

// These two tests rely on the enum's order: date kinds run up to dfD, time kinds from dfHH12 to
// dfAMPM, and dfText belongs to neither.
bool IsDateKind(TDateFormatType t) { return t <= dfD; }
bool IsTimeKind(TDateFormatType t) { return t >= dfHH12 && t <= dfAMPM; }

// Fills up with zeros on the left but never cuts: 7 at width 2 gives "07", 2024 at width 2 stays
// "2024".
rtl::String Padded(int v, std::size_t width) {
    rtl::String s = rtl::IntToStr(v);
    if (s.size() < width) s.insert(0, width - s.size(), u'0');
    return s;
}

}  // namespace

TDateFormater::TDateFormater(std::u16string_view DateFormat) {
    // Unquoted characters that start no mask word gather here and become one literal token, so " -
    // " is a single token and not three.
    rtl::String pending;
    auto flush = [&] {
        if (!pending.empty()) FDateFormat.push_back({dfText, pending});
        pending.clear();
    };
    std::size_t i = 0;
    while (i < DateFormat.size()) {
        const char16_t c = DateFormat[i];
        if (c == u'\'' || c == u'"') {
            // The literal gathered so far must go out before the quoted one, or the tokens would
            // stand in the wrong order.
            flush();
            const std::size_t close = DateFormat.find(c, i + 1);
            if (close == std::u16string_view::npos) {
                // Never closed: the content joins the final literal.
                pending.assign(DateFormat.substr(i + 1));
                break;
            }
            // A pair of quotes with nothing between gives an empty literal. Doubling a quote is no
            // escape: 'a''b' yields the two literals a and b.
            FDateFormat.push_back({dfText, rtl::String(DateFormat.substr(i + 1, close - i - 1))});
            i = close + 1;
            continue;
        }
        bool matched = false;
        // Longer candidates come first so that MONTH is not taken as MON, nor HH24 as HH. For
        // "YYY" length 3 fails, YY matches at length 2, and the last Y starts over as literal
        // text.
        for (std::size_t len = std::min(MaxMaskLength, DateFormat.size() - i); len > 0 && !matched; --len) {
            const rtl::String candidate = rtl::AsciiUpperCase(DateFormat.substr(i, len));
            for (std::size_t k = 0; k < MaskTexts.size(); ++k) {
                if (candidate != MaskTexts[k]) continue;
                flush();
                // The token keeps the characters as the mask wrote them, because ToDate skips
                // names by the length of this text.
                FDateFormat.push_back({static_cast<TDateFormatType>(k), rtl::String(DateFormat.substr(i, len))});
                i += len;
                matched = true;
                break;
            }
        }
        if (!matched) pending.push_back(DateFormat[i++]);
    }
    flush();
}

rtl::String TDateFormater::ToString(TDateTime dt) const {
    int year, month, day, hour, minute, second, msec;
    rtl::DecodeDateTime(dt, year, month, day, hour, minute, second, msec);
    rtl::String out;
    for (const TDateFormatToken& t : FDateFormat) {
        switch (t.TokenType) {
            case dfYYYY:
            case dfYEAR: out += Padded(year, 4); break;
            case dfYY: out += Padded(year % 100, 2); break;
            // Month 5 gives (5 - 1) / 3 + 1 = 2, the second quarter.
            case dfQ: out += rtl::IntToStr((month - 1) / 3 + 1); break;
            case dfMONTH: out += rtl::EnglishLongMonthNames[static_cast<std::size_t>(month - 1)]; break;
            case dfMON: out += rtl::EnglishShortMonthNames[static_cast<std::size_t>(month - 1)]; break;
            case dfMM: out += Padded(month, 2); break;
            case dfM: out += rtl::IntToStr(month); break;
            case dfRM: out += RomanMonths[static_cast<std::size_t>(month - 1)]; break;
            case dfDDD:
                // DayOfWeek counts from 1 and the name array from 0, hence the subtraction.
                out += rtl::EnglishShortDayNames[static_cast<std::size_t>(rtl::DayOfWeek(dt) - 1)];
                break;
            case dfDD: out += Padded(day, 2); break;
            case dfDAY:
                out += rtl::EnglishLongDayNames[static_cast<std::size_t>(rtl::DayOfWeek(dt) - 1)];
                break;
            case dfDY: out += rtl::IntToStr(rtl::DayOfTheYear(dt)); break;
            case dfDW: out += rtl::IntToStr(rtl::DayOfTheWeek(dt)); break;
            case dfD: out += rtl::IntToStr(day); break;
            case dfHH12:
            case dfHH: out += Padded(hour % 12, 2); break;
            case dfHH24: out += Padded(hour, 2); break;
            case dfH12:
            case dfH: out += rtl::IntToStr(hour % 12); break;
            case dfH24: out += rtl::IntToStr(hour); break;
            case dfNN: out += Padded(minute, 2); break;
            case dfN: out += rtl::IntToStr(minute); break;
            case dfSS: out += Padded(second, 2); break;
            case dfS: out += rtl::IntToStr(second); break;
            case dfAMPM: out += hour >= 12 ? u"PM" : u"AM"; break;
            case dfText: out += t.Text; break;
        }
    }
    return out;
}

TDateTime TDateFormater::ToDate(std::u16string_view str) const {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    std::size_t pos = 0;
    // The position moves on by the full n even when fewer characters are left. Past the end the
    // piece is empty.
    auto take = [&](std::size_t n) {
        const std::u16string_view s = pos < str.size() ? str.substr(pos, n) : std::u16string_view();
        pos += n;
        return s;
    };
    auto number = [&](std::size_t n) { return static_cast<int>(rtl::StrToInt(take(n))); };
    // One digit, or two when the character after the first is a digit.
    auto shortNumber = [&] {
        // Only the second character is looked at: in "9.5" it is a full stop, so one digit is
        // read; in "12." it is a digit, so two are.
        const bool two = pos + 1 < str.size() && str[pos + 1] >= u'0' && str[pos + 1] <= u'9';
        return number(two ? 2 : 1);
    };
    for (const TDateFormatToken& t : FDateFormat) {
        switch (t.TokenType) {
            case dfYYYY:
            case dfYEAR: year = number(4); break;
            case dfYY: {
                const int n = number(2);
                // Two-digit years turn over at 30: 29 becomes 2029 and 30 becomes 1930.
                year = n < 30 ? 2000 + n : 1900 + n;
                break;
            }
            // A quarter stands for its first month: 2 gives 3 * 2 - 2 = 4, April. The day is left
            // as it was.
            case dfQ: month = 3 * number(1) - 2; break;
            case dfMM: month = number(2); break;
            case dfDD: day = number(2); break;
            case dfHH24: hour = number(2); break;
            case dfNN: minute = number(2); break;
            case dfSS: second = number(2); break;
            case dfM: month = shortNumber(); break;
            case dfD: day = shortNumber(); break;
            case dfHH12:
            case dfHH:
            case dfH12:
            case dfH24:
            case dfH: hour = shortNumber(); break;
            case dfN: minute = shortNumber(); break;
            case dfS: second = shortNumber(); break;
            case dfAMPM: {
                const rtl::String word = rtl::AsciiUpperCase(take(2));
                // Adds to the hour read so far, so 3 with PM ends as 15; AM leaves the hour alone.
                if (word == u"PM") hour += 12;
                else if (word != u"AM")
                    throw ECVXException(30129, "AM/PM word expected, but '%s' found", {rtl::String(word)});
                break;
            }
            default: pos += t.Text.size(); break;  // names and literals are skipped, not compared
        }
    }
    // The date part stays 0 unless year, month and day are all known. A mask of time words alone
    // therefore yields a pure time, which TODATE recognizes by its zero date.
    TDateTime date = 0;
    if (year != 0 && month != 0 && day != 0) date = rtl::EncodeDate(year, month, day);
    return date + rtl::EncodeTime(hour, minute, second, 0);
}

std::int32_t TDateFormater::GetStringMaxSize() const {
    // Adds up the widest output of each token: "DD.MM.YYYY" gives 2 + 1 + 2 + 1 + 4 = 10. The
    // expression tree uses it as the size of a TOSTRING result.
    std::int32_t size = 0;
    for (const TDateFormatToken& t : FDateFormat) {
        switch (t.TokenType) {
            case dfYYYY:
            case dfYEAR:
            case dfRM: size += 4; break;
            case dfQ: size += 1; break;
            case dfMONTH: size += 9; break;
            case dfMON:
            case dfDDD:
            case dfDY: size += 3; break;
            case dfDAY: size += 12; break;
            case dfText: size += static_cast<std::int32_t>(t.Text.size()); break;
            default: size += 2; break;
        }
    }
    return size;
}

TCVXAdvancedFieldType TDateFormater::GetDataType() const {
    const bool hasDate = std::any_of(FDateFormat.begin(), FDateFormat.end(),
                                     [](const TDateFormatToken& t) { return IsDateKind(t.TokenType); });
    const bool hasTime = std::any_of(FDateFormat.begin(), FDateFormat.end(),
                                     [](const TDateFormatToken& t) { return IsTimeKind(t.TokenType); });
    if (hasTime && !hasDate) return aftTime;
    if (hasDate && !hasTime) return aftDate;
    return aftDateTime;
}

std::string TDateFormater::DebugGetTotenList() const {
    std::string out;
    for (std::size_t i = 0; i < FDateFormat.size(); ++i) {
        const TDateFormatToken& t = FDateFormat[i];
        out += std::to_string(i + 1);
        // dfText has to be tested before the table is indexed, since its value is one past the
        // last mask word.
        out += t.TokenType == dfText ? std::string(" <dfText> = '")
                                     : " <df" + rtl::Utf16ToUtf8(MaskTexts[t.TokenType]) + "> = '";
        out += rtl::Utf16ToUtf8(t.Text) + "'\r\n";
    }
    return out;
}

}  // namespace dbengine
