#pragma once
// A LIKE pattern read once and matched against many texts; MatchLikePatternA
// and MatchLikePatternW (CVXTypes.h) are built on it. Two characters match
// when the engine collation (rtl/Collation) calls them equal; a text or a
// pattern ends at its first zero character. The rules, from the current
// position of text and pattern:
//   1. a pattern rest of exactly "%" matches;
//   2. at the end of the text the match holds when the pattern ends too;
//   3. "%" matches when the pattern after it matches the text from one of the
//      positions from here to the last character (the empty rest of the text
//      is not tried, so '' against '%%' and 'a' against 'a%%' do not match);
//   4. "_" matches one character;
//   5. the escape character (checked after "%" and "_") takes the next
//      pattern character literally; a pattern ending in it matches nothing.
// The pattern is split at its "%" signs into runs of literal and "_" units,
// folded once when case is ignored; a text is matched by placing each run at
// its leftmost possible position (the first run at the start, the last at
// the end), which is linear in the text's length for every pattern. Units
// compare through a folding table built from the collation's own answer for
// single characters, so no comparison goes through the collation routine.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace dbengine {

template <class Char>
class TCVXLikePattern {
public:
    TCVXLikePattern(std::basic_string_view<Char> pattern, bool escapeWanted, Char escapeChar, bool caseInsensitive);
    bool Matches(std::basic_string_view<Char> text) const;
    // Matches for a text that holds no zero character (a stored field already
    // cut at its end), without looking for one again.
    bool MatchesWhole(std::basic_string_view<Char> text) const;
    // Whether the pattern was read from these arguments (a cache can keep it).
    bool Is(std::basic_string_view<Char> pattern, bool escapeWanted, Char escapeChar, bool caseInsensitive) const {
        return pattern == FSource && escapeWanted == FEscapeWanted && (!escapeWanted || escapeChar == FEscapeChar) &&
               caseInsensitive == FCaseInsensitive;
    }

private:
    // Units between two "%" (or the pattern's ends); a unit marked Any is a "_".
    struct TRun {
        std::basic_string<Char> Units;
        std::basic_string<char> Any;
        bool HasAny = false;
        // Where case is ignored, the single-byte units that fold to the run's
        // first unit (a literal one), when there are at most two: a search
        // for the run then tries only the places that hold one of them.
        Char Starts[2] = {};
        int StartCount = 0;
    };
    Char Fold(Char c) const;
    bool RunAt(const TRun& Run, std::basic_string_view<Char> text, std::size_t at) const;
    // The leftmost position from From up to Last (inclusive) where Run lies; npos when none.
    std::size_t FindRun(const TRun& Run, std::basic_string_view<Char> text, std::size_t From, std::size_t Last) const;

    std::basic_string<Char> FSource;
    bool FEscapeWanted, FCaseInsensitive;
    Char FEscapeChar;
    bool FNeverMatches = false;
    // Runs[0] is anchored at the start; with at least one "%" the last run is
    // anchored at the end. FPercents: the number of "%" signs.
    std::vector<TRun> FRuns;
    std::size_t FPercents = 0;
};
extern template class TCVXLikePattern<char>;
extern template class TCVXLikePattern<char16_t>;

}  // namespace dbengine
