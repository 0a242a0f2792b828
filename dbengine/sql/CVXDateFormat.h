#pragma once
// TDateFormater: a date format mask (such as "DD.MM.YYYY HH24:NN") split into
// tokens once, then used both ways: text to a date-time (ToDate, behind the
// SQL function TODATE) and a date-time to text (ToString, behind TOSTRING).
//
// The mask words are matched longest first, in the order of the table below,
// without regard to letter case; text in single or double quotes is literal.
// Reading never compares literal text or names: it skips them by the length
// of the mask word. Month and day names are the fixed English ones. A number
// that does not read, or a date or time that does not exist, raises
// rtl::EConvertError; an AM/PM word that is neither raises ECVXException 30129.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dbengine/storage/CVXTypes.h"
#include "platform/rtl/SysUtils.h"

namespace dbengine {

enum TDateFormatType : std::uint8_t {
    dfYYYY, dfYY, dfYEAR, dfQ, dfMONTH, dfMON, dfMM, dfM, dfRM, dfDDD, dfDD, dfDAY, dfDY, dfDW, dfD,  // date kinds
    dfHH12, dfHH24, dfHH, dfH12, dfH24, dfH, dfNN, dfN, dfSS, dfS, dfAMPM,                          // time kinds
    dfText,
};

struct TDateFormatToken {
    TDateFormatType TokenType = dfText;
    rtl::String Text;  // the mask's own characters, or the literal
};

class TDateFormater {
public:
    explicit TDateFormater(std::u16string_view DateFormat);

    TDateTime ToDate(std::u16string_view str) const;
    rtl::String ToString(TDateTime dt) const;
    // The longest text ToString can write.
    std::int32_t GetStringMaxSize() const;
    // aftDate, aftTime, or aftDateTime for both kinds or none.
    TCVXAdvancedFieldType GetDataType() const;
    // One line per token: "1 <dfDD> = 'dd'", "2 <dfText> = '.'".
    std::string DebugGetTotenList() const;

    const std::vector<TDateFormatToken>& Tokens() const { return FDateFormat; }

private:
    std::vector<TDateFormatToken> FDateFormat;
};

}  // namespace dbengine
