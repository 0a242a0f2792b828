#pragma once
// A seeded stand-in for the operating system's random source, for tests that
// need the same file bytes on every run (a new file's check block, a new
// page's first State). Two sources with one seed give the same numbers.

#include <cstdint>

#include "dbengine/pages/CVXRandom.h"

namespace pagestest {

class TSeededRandom : public dbengine::ICVXRandomSource {
public:
    explicit TSeededRandom(std::uint64_t Seed = 1) : FState(Seed) {}
    std::uint32_t Random(std::uint32_t Range) override {
        if (Range == 0) return 0;
        // splitmix64: fixed on every platform and library.
        std::uint64_t z = (FState += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        return static_cast<std::uint32_t>(z % Range);
    }

private:
    std::uint64_t FState;
};

}  // namespace pagestest
