#pragma once
// Where the engine's random numbers come from: the password check block of a
// new encrypted file, the first State of a new page, the object ids a
// read-only opener makes up, the pauses between lock attempts. By default
// the operating system's random source, so that no two files share these
// bytes (a check block common to every file would let one precomputed table
// of passwords serve them all). Tests that need fixed bytes hand in a seeded
// source of their own.

#include <cstdint>

namespace dbengine {

class ICVXRandomSource {
public:
    virtual ~ICVXRandomSource() = default;
    // A number in [0, Range), every one equally likely; 0 when Range is 0.
    virtual std::uint32_t Random(std::uint32_t Range) = 0;
};

// The operating system's random source (getrandom), for the whole process;
// safe to use from several threads. Raises when the system has none to give.
ICVXRandomSource& SystemRandomSource();

}  // namespace dbengine
