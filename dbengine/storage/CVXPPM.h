#pragma once
// The engine's own statistical compressor for BLOB blocks: a PPM coder
// (prediction by partial matching, variant G) with a carry-less range coder,
// compressing one buffer into another.
//
// A coded stream is a 4-byte little-endian header (bits 0-3 model order - 1,
// bits 4-11 model memory in MiB - 1, bits 12-15 the variant 6, the rest 0)
// followed by the coder's bytes; the end of the data is coded as an escape out
// of the order-0 context, so there is no length field.
//
// The model lives once per process and every call takes PPMCriticalSection()
// before it touches it. The model memory (the level's MiB) is taken for one
// call and given back at its end.
//
// Coded streams come from database files, which are outside input: neither
// coder ever writes outside its output buffer. The compressor grows its buffer
// when the coded form is larger than the first guess; the decompressor fails
// the call when the data would decode to more bytes than expected.

#include <cstdint>
#include <mutex>

namespace dbengine {

struct TCVXCompressedStreamBlockHeader;

// Clamps a compression mode to a PPM level (below 1 is 1, above 9 is 9).
int PPMClampLevel(int Level);
// Model order and model memory (MiB) of a level; the level is clamped first.
int PPMLevelModelOrder(int Level);
int PPMLevelModelMemoryMiB(int Level);
// The 4-byte header a compression at this level writes.
std::uint32_t PPMHeaderOfLevel(int Level);

// Compresses InSize bytes into a new buffer from the process heap (release it
// with std::free) and stores the size produced in Header.CompressedSize.
// Raises rtl::Exception "PPM Compression error" when nothing could be produced.
void PPMCompressBuffer(const void* InBuffer, std::int32_t InSize, void*& OutBuffer, int Level,
                       TCVXCompressedStreamBlockHeader& Header);

// OutSize must hold the expected plain size on entry ("PPM DecpmpressBuf:
// OutSize must be set" otherwise). On success OutBuffer is a new buffer from the
// process heap (release it with std::free) holding OutSize decoded bytes.
// Raises rtl::Exception "PPM Decompression error" when nothing was decoded (a
// foreign header, no model memory, empty data) and when the data would decode
// to more than the expected size; OutBuffer is then nullptr.
void PPMDecompressBuffer(const void* InBuffer, std::int32_t InSize, void*& OutBuffer,
                         std::int32_t& OutSize);

// The one lock of the compression code: compressions and decompressions of all
// threads take turns on the process-wide model.
std::mutex& PPMCriticalSection();

}  // namespace dbengine
