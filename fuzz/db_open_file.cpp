// Opens a database file made of arbitrary bytes, reads every page it claims,
// allocates and releases a page and checks the file: a damaged file must end
// in an engine error, never a crash or a hang.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "dbengine/disk/CVXDiskCheck.h"
#include "dbengine/disk/CVXDiskPageManager.h"
#include "dbengine/disk/CVXMemoryFile.h"
#include "tests/dbengine/pages/SeededRandom.h"

namespace {

constexpr std::int64_t kMaxClaimedSize = std::int64_t{64} << 20;

class TNoSleep : public dbengine::ICVXSleeper {
public:
    void Sleep(std::int32_t) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    using namespace dbengine;
    if (Size > (1u << 20)) return 0;
    TCVXMemoryFileSystem fs;
    fs.SetContents("db", std::vector<std::uint8_t>(Data, Data + Size));
    TNoSleep sleeper;
    try {
        // The run does not depend on the system's random bytes.
        pagestest::TSeededRandom random(1);
        TCVXDiskPageManager m(fs, sleeper, 16);
        m.SetRandomSource(random);
        bool readOnly = false, repair = false, multiUser = false;
        m.OpenDatabase("db", TCVXPassword("pw", craRijndael_128), readOnly, repair, false, multiUser);
        // The in-memory file system holds in memory whatever size a damaged head
        // names (a real file would be limited by the disk): keep the runs small.
        if (static_cast<std::int64_t>(m.DBHeader().TotalPageCount) * m.DBHeader().PageSize > kMaxClaimedSize)
            return 0;
        const std::int32_t total = std::min(m.DBHeader().TotalPageCount, 64);
        for (std::int32_t no = 0; no < total; ++no) {
            try {
                m.PutPage(m.GetPage(0, no, 255));
            } catch (const std::exception&) {
            }
        }
        TCVXPage* p = m.AddPage(0, ptTableRecord);
        const std::int32_t no = p->PageNo();
        m.PutPage(p);
        m.ApplyChanges(0);
        m.RemovePage(0, no);
        m.ApplyChanges(0);
    } catch (const std::exception&) {
    }
    (void)CheckDatabaseFile(fs, "db", {"pw", {}});
    return 0;
}
