// The password manager's readers over untrusted bytes: the first byte picks the
// entries stream, the group list or one of the three text imports; the rest is
// the input. A record stream that reads must write back to a stream that reads
// to the same bytes again (a deleted flag other than 0 and 1 becomes 1).

#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "organizer/logic/PasswordImport.h"
#include "organizer/logic/PasswordRecords.h"
#include "organizer/logic/RecordStrings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::span<const std::uint8_t> input(data + 1, size - 1);
    switch (data[0] % 5) {
    case 0:
        try {
            const auto records = organizer::TPasswordRecordReader::Read(input);
            const auto written = organizer::WritePasswordRecords(records);
            if (written.size() != input.size()) std::abort();
            if (organizer::WritePasswordRecords(organizer::TPasswordRecordReader::Read(written)) != written) std::abort();
        } catch (const organizer::EPasswordFileError&) {
        }
        break;
    case 1:
        for (const rtl::String& line : organizer::ReadGroupListLines(input)) (void)organizer::ParseGroupLine(line);
        break;
    default: {
        const auto lines = organizer::SplitTextLines(organizer::DecodeTextFile(input));
        const auto result = data[0] % 5 == 2   ? organizer::ImportKeePassText(lines)
                            : data[0] % 5 == 3 ? organizer::ImportKeePassXText(lines)
                                               : organizer::ImportOublietteText(lines);
        (void)result;
    }
    }
    return 0;
}
