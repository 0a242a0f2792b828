#include "dbengine/pages/CVXRandom.h"

#include <array>
#include <cstring>
#include <mutex>

#include "platform/rtl/SysUtils.h"

namespace dbengine {

namespace {

// Draws from the system in batches: a new page asks for one number, and a
// system call per page would cost more than the rest of setting it up.
class TSystemRandomSource : public ICVXRandomSource {
public:
    std::uint32_t Random(std::uint32_t Range) override {
        if (Range == 0) return 0;
        std::lock_guard<std::mutex> guard(FLock);
        // Values at or above the largest multiple of Range would favour the
        // low numbers; they are drawn again.
        const std::uint64_t span = std::uint64_t{1} << 32;
        const std::uint64_t limit = span - span % Range;
        for (;;) {
            const std::uint32_t value = Next();
            if (value < limit) return value % Range;
        }
    }

private:
    std::uint32_t Next() {
        if (FUsed == FBatch.size()) {
            rtl::SystemRandomBytes(FBatch.data(), FBatch.size());
            FUsed = 0;
        }
        std::uint32_t value;
        std::memcpy(&value, FBatch.data() + FUsed, sizeof value);
        // The bytes handed out are not kept for anyone to find later.
        rtl::SecureZero(FBatch.data() + FUsed, sizeof value);
        FUsed += sizeof value;
        return value;
    }

    std::mutex FLock;
    std::array<std::uint8_t, 256> FBatch{};
    std::size_t FUsed = 256;
};

}  // namespace

ICVXRandomSource& SystemRandomSource() {
    static TSystemRandomSource source;
    return source;
}

}  // namespace dbengine
