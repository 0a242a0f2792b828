// Takes a valid small database (built here, with and without a password) and
// lets the input overwrite bytes of it: the first two input bytes choose the
// offset, the rest is written there. Opening, reading every page, committing a
// change and checking the result must end in an engine error or succeed.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "dbengine/disk/CVXDiskCheck.h"
#include "dbengine/disk/CVXDiskPageManager.h"
#include "dbengine/disk/CVXMemoryFile.h"
#include "tests/dbengine/pages/SeededRandom.h"

namespace {

constexpr std::int64_t kMaxClaimedSize = std::int64_t{64} << 20;

using namespace dbengine;

class TNoSleep : public ICVXSleeper {
public:
    void Sleep(std::int32_t) override {}
};

std::vector<std::uint8_t> Valid(bool Password) {
    TCVXMemoryFileSystem fs;
    // The same valid file on every run, so that a finding reproduces.
    pagestest::TSeededRandom random(1);
    TCVXDiskPageManager m(fs);
    m.SetRandomSource(random);
    m.CreateAndOpenDatabase("db", TCVXPassword(Password ? "pw" : "", craRijndael_256), 512, 4);
    for (int i = 0; i < 5; ++i) {
        TCVXPage* p = m.AddPage(0, static_cast<std::uint16_t>(4 + i));
        std::memset(p->PageData(), i + 1, static_cast<std::size_t>(p->PageDataSize()));
        m.PutPage(p);
    }
    m.ApplyChanges(0);
    m.CloseDatabase();
    return fs.Contents("db");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    static const std::vector<std::uint8_t> images[2] = {Valid(false), Valid(true)};
    if (Size < 3) return 0;
    std::vector<std::uint8_t> file = images[Data[0] & 1];
    const std::size_t at = ((Data[0] >> 1) | (static_cast<std::size_t>(Data[1]) << 7)) % file.size();
    const std::size_t n = std::min(Size - 2, file.size() - at);
    std::memcpy(file.data() + at, Data + 2, n);
    TCVXMemoryFileSystem fs;
    fs.SetContents("db", file);
    TNoSleep sleeper;
    try {
        pagestest::TSeededRandom random(2);
        TCVXDiskPageManager m(fs, sleeper, 16);
        m.SetRandomSource(random);
        bool readOnly = false, repair = false, multiUser = false;
        m.OpenDatabase("db", TCVXPassword("pw", craRijndael_256), readOnly, repair, false, multiUser);
        // The in-memory file system holds in memory whatever size a damaged head
        // names (a real file would be limited by the disk): keep the runs small.
        if (static_cast<std::int64_t>(m.DBHeader().TotalPageCount) * m.DBHeader().PageSize > kMaxClaimedSize)
            return 0;
        for (std::int32_t no = 2; no < std::min(m.DBHeader().TotalPageCount, 32); ++no) {
            try {
                TCVXPage* p = m.GetPage(0, no, 255);
                p->PageData()[0] ^= 1;
                p->SetIsDirty(true);
                m.PutPage(p);
            } catch (const std::exception&) {
            }
        }
        m.ApplyChanges(0);
    } catch (const std::exception&) {
    }
    (void)CheckDatabaseFile(fs, "db", {"pw", {}});
    return 0;
}
