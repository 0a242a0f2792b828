// Compression of one BLOB block (1 MiB of record-like text) through the
// engine's dispatcher: the PPM coder at three levels against zlib and bzip2 in
// the same run. Counters give the size ratio next to the throughput.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dbengine/storage/CVXCompression.h"

using namespace dbengine;

namespace {

const std::vector<std::uint8_t>& Block() {
    static const std::vector<std::uint8_t> block = [] {
        static const char* words[] = {"calendar", "event", "contact", "LastName", "FirstName", "Phone",
                                      "meeting", "at", "the", "office", "birthday", "note", "2026-12-12"};
        std::string s;
        std::uint32_t x = 12345;
        while (s.size() < (1u << 20)) {
            x = x * 1103515245u + 12345u;
            s += words[(x >> 16) % 13];
            s += (x >> 8) % 11 == 0 ? ";\r\n" : " ";
        }
        s.resize(1u << 20);
        return std::vector<std::uint8_t>(s.begin(), s.end());
    }();
    return block;
}

void Compress(benchmark::State& state, TCVXCompressionAlgorithm algorithm, std::uint8_t mode) {
    const auto& in = Block();
    std::int32_t produced = 0;
    for (auto _ : state) {
        void* out = nullptr;
        TCVXCompressedStreamBlockHeader h;
        if (!CompressBuffer(algorithm, mode, in.data(), static_cast<std::int32_t>(in.size()), out, h))
            state.SkipWithError("compression failed");
        produced = h.CompressedSize;
        FreeCompressionBuffer(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(in.size()));
    state.counters["ratio"] = static_cast<double>(produced) / static_cast<double>(in.size());
}

void Decompress(benchmark::State& state, TCVXCompressionAlgorithm algorithm, std::uint8_t mode) {
    const auto& in = Block();
    void* coded = nullptr;
    TCVXCompressedStreamBlockHeader h;
    CompressBuffer(algorithm, mode, in.data(), static_cast<std::int32_t>(in.size()), coded, h);
    for (auto _ : state) {
        void* out = nullptr;
        std::int32_t size = static_cast<std::int32_t>(in.size());
        if (!DecompressBuffer(algorithm, coded, h.CompressedSize, size, out)) state.SkipWithError("decompression failed");
        FreeCompressionBuffer(out);
    }
    FreeCompressionBuffer(coded);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(in.size()));
}

}  // namespace

BENCHMARK_CAPTURE(Compress, PPM_level1, acaPPM, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Compress, PPM_level5, acaPPM, 5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Compress, PPM_level9, acaPPM, 9)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Compress, zlib_6, acaZLIB, 6)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Compress, bzip2_9, acaBZIP, 9)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Decompress, PPM_level5, acaPPM, 5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Decompress, zlib_6, acaZLIB, 6)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Decompress, bzip2_9, acaBZIP, 9)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
