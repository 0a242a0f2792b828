// The tasks file's record reader over arbitrary plain streams: it must refuse
// or accept without reading past the input, and what it accepts, when it holds
// no timer, must write back to a stream of the same length.

#include <cstdint>
#include <cstdlib>
#include <span>

#include "organizer/logic/TasksRecords.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const auto records = organizer::TTasksRecordReader::Read(std::span(data, size));
        bool allTasks = true;
        for (const auto& r : records) allTasks = allTasks && r.timer == 0;
        if (allTasks) {
            // Same length whatever the flag bytes held (any non-zero reads as on).
            const auto back = organizer::WriteTaskRecords(records);
            if (back.size() != size) std::abort();
        }
    } catch (const organizer::ETasksFileError&) {
    }
    return 0;
}
