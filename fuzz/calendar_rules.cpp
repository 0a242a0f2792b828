// The calendar's repeating-events reader over arbitrary plain streams: it must
// refuse or accept without reading past the input, and what it accepts must
// write back to a stream of the same length.

#include <cstdint>
#include <cstdlib>
#include <span>

#include "organizer/logic/CalendarRecords.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const auto rules = organizer::TCalendarRuleReader::Read(std::span(data, size));
        if (organizer::WriteCalendarRules(rules).size() != size) std::abort();
    } catch (const organizer::ECalendarFileError&) {
    }
    return 0;
}
