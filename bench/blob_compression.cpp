// Compression of one BLOB block (1 MiB of record-like text) through the
// engine's dispatcher: the PPM coder at three levels against zlib and bzip2 in
// the same run. Counters give the size ratio next to the throughput.
//
// Then a whole value written through the compressed BLOB stream (zlib level
// 6, 1 MiB blocks) in pieces of 1 byte to the whole value, and a piece
// appended to a stored value whose last block is partial. The peer, timed in
// the same run, is the least any writer of the stored form does: zlib's
// compress2 and crc32 over each block. vs_peer is the stream's time over the
// peer's; stored is the bytes stored over the peer's compressed bytes.
//
// Last, a stored value read from its start to its end in pieces of 100 bytes
// to the whole value (zlib level 6 with 1 MiB blocks, bzip2 level 1 with
// 512 KiB blocks). The peer decodes the same stored blocks with zlib's or
// bzip2's streaming calls directly, a piece of output per call, with the
// CRC-32 of each block the stream checks.
#include <benchmark/benchmark.h>
#include <bzlib.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "dbengine/storage/CVXArrays.h"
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

// A value of record-like text: the block above, repeated with a changing
// byte so that no two blocks are the same.
std::vector<std::uint8_t> Value(std::size_t Size) {
    std::vector<std::uint8_t> v(Size);
    const auto& block = Block();
    for (std::size_t i = 0; i < Size; ++i)
        v[i] = static_cast<std::uint8_t>(block[i % block.size()] + (i / block.size()));
    return v;
}

constexpr std::int32_t BlockSize = 1048576;

// The peer: each block compressed by zlib (the engine's format at this level)
// and its CRC, into buffers of its own. Answers seconds; Stored the bytes.
double PeerSeconds(const std::vector<std::uint8_t>& Value, std::size_t From, std::int64_t& Stored) {
    std::vector<Bytef> out(compressBound(BlockSize));
    Stored = 0;
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t at = From - From % BlockSize; at < Value.size(); at += BlockSize) {
        const std::size_t n = std::min<std::size_t>(BlockSize, Value.size() - at);
        uLongf size = static_cast<uLongf>(out.size());
        compress2(out.data(), &size, Value.data() + at, static_cast<uLong>(n), 6);
        benchmark::DoNotOptimize(crc32(0, Value.data() + at, static_cast<uInt>(n)));
        Stored += 20 + static_cast<std::int64_t>(size);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TCVXBLOBDescriptor NewValue() {
    TCVXBLOBDescriptor d;
    d.CompressionAlgorithm = acaZLIB;
    d.CompressionMode = 6;
    return d;
}

void WriteInPieces(benchmark::State& state) {
    const auto value = Value(4 * BlockSize + 300000);
    const auto piece = static_cast<std::size_t>(state.range(0));
    double ours = 0, peer = 0;
    std::int64_t stored = 0, peerStored = 0;
    for (auto _ : state) {
        TCVXMemoryStream store;
        const auto start = std::chrono::steady_clock::now();
        TCVXCompressedBLOBStream blob(store, NewValue(), true, false);
        for (std::size_t at = 0; at < value.size(); at += piece)
            blob.Write(value.data() + at, static_cast<std::int64_t>(std::min(piece, value.size() - at)));
        blob.Flush();
        ours += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        stored = store.Size();
        peer += PeerSeconds(value, 0, peerStored);
    }
    state.counters["vs_peer"] = ours / peer;
    state.counters["stored"] = static_cast<double>(stored) / static_cast<double>(peerStored);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(value.size()));
}

// 64 KiB appended to a stored value of 4.3 MiB: the partial last block is
// read back, grown and stored again, and the value moves once (its blocks are
// copied behind the old copy). The peer compresses the grown block.
void AppendToStoredValue(benchmark::State& state) {
    const auto value = Value(4 * BlockSize + 300000 + 65536);
    const std::size_t storedPart = value.size() - 65536;
    TCVXMemoryStream original;
    TCVXBLOBDescriptor d;
    {
        TCVXCompressedBLOBStream blob(original, NewValue(), true, false);
        blob.Write(value.data(), static_cast<std::int64_t>(storedPart));
        d = blob.BLOBDescriptor();
    }
    double ours = 0, peer = 0;
    std::int64_t peerStored = 0;
    for (auto _ : state) {
        state.PauseTiming();
        TCVXMemoryStream store;
        original.SaveToStream(store);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        TCVXCompressedBLOBStream blob(store, d, false, false);
        blob.Seek(0, rtl::TSeekOrigin::soEnd);
        blob.Write(value.data() + storedPart, 65536);
        blob.Flush();
        ours += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        peer += PeerSeconds(value, storedPart, peerStored);
    }
    state.counters["vs_peer"] = ours / peer;
}

// The stored form of Value(4 MiB + 300000) and where its blocks' payloads lie.
struct TStoredValue {
    TCVXMemoryStream Store;
    TCVXBLOBDescriptor Descriptor;
    std::vector<std::pair<std::int64_t, std::int32_t>> Payloads;  // offset, size
    std::vector<std::uint8_t> Plain;
};

const TStoredValue& StoredValue(TCVXCompressionAlgorithm Algorithm) {
    static TStoredValue values[2];
    TStoredValue& v = values[Algorithm == acaZLIB ? 0 : 1];
    if (!v.Plain.empty()) return v;
    v.Plain = Value(4 * BlockSize + 300000);
    TCVXBLOBDescriptor d;
    d.CompressionAlgorithm = Algorithm;
    d.CompressionMode = Algorithm == acaZLIB ? 6 : 1;
    TCVXCompressedBLOBStream blob(v.Store, d, true, false);
    blob.Write(v.Plain.data(), static_cast<std::int64_t>(v.Plain.size()));
    v.Descriptor = blob.BLOBDescriptor();
    auto& headers = const_cast<TCVXCompressedStreamBlockHeadersArray&>(blob.Headers());
    for (std::int64_t i = 0; i < headers.ItemCount(); ++i)
        v.Payloads.emplace_back(headers.Positions(i) + 20, headers.Items(i).CompressedSize);
    return v;
}

// The peer: each block's payload decoded by the library's own streaming
// calls, Piece bytes of output at a time, and the CRC-32 of the block.
double PeerReadSeconds(const TStoredValue& V, std::size_t Piece, std::vector<std::uint8_t>& Out) {
    const auto* stored = static_cast<const std::uint8_t*>(const_cast<TCVXMemoryStream&>(V.Store).Buffer());
    const auto start = std::chrono::steady_clock::now();
    std::size_t at = 0;
    for (const auto& [offset, size] : V.Payloads) {
        const std::size_t blockStart = at;
        if (V.Descriptor.CompressionAlgorithm == acaZLIB) {
            z_stream zs{};
            inflateInit(&zs);
            zs.next_in = const_cast<Bytef*>(stored + offset);
            zs.avail_in = static_cast<uInt>(size);
            int rc = Z_OK;
            while (rc == Z_OK) {
                zs.next_out = Out.data() + at;
                zs.avail_out = static_cast<uInt>(std::min(Piece, Out.size() - at));
                rc = inflate(&zs, Z_NO_FLUSH);
                at = static_cast<std::size_t>(zs.next_out - Out.data());
            }
            inflateEnd(&zs);
        } else {
            bz_stream bz{};
            BZ2_bzDecompressInit(&bz, 0, 0);
            bz.next_in = reinterpret_cast<char*>(const_cast<std::uint8_t*>(stored + offset));
            bz.avail_in = static_cast<unsigned>(size);
            int rc = BZ_OK;
            while (rc == BZ_OK) {
                bz.next_out = reinterpret_cast<char*>(Out.data() + at);
                bz.avail_out = static_cast<unsigned>(std::min(Piece, Out.size() - at));
                rc = BZ2_bzDecompress(&bz);
                at = static_cast<std::size_t>(reinterpret_cast<std::uint8_t*>(bz.next_out) - Out.data());
            }
            BZ2_bzDecompressEnd(&bz);
        }
        benchmark::DoNotOptimize(crc32(0, Out.data() + blockStart, static_cast<uInt>(at - blockStart)));
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void ReadInPieces(benchmark::State& state, TCVXCompressionAlgorithm Algorithm) {
    const TStoredValue& v = StoredValue(Algorithm);
    const auto piece = static_cast<std::size_t>(state.range(0));
    std::vector<std::uint8_t> ours(v.Plain.size()), theirs(v.Plain.size());
    double oursSeconds = 0, peerSeconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        TCVXCompressedBLOBStream blob(const_cast<TCVXMemoryStream&>(v.Store), v.Descriptor, false, false);
        for (std::size_t at = 0; at < ours.size(); at += piece)
            blob.Read(ours.data() + at, static_cast<std::int64_t>(std::min(piece, ours.size() - at)));
        oursSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        peerSeconds += PeerReadSeconds(v, piece, theirs);
    }
    if (ours != v.Plain || theirs != v.Plain) state.SkipWithError("read back other bytes");
    state.counters["vs_peer"] = oursSeconds / peerSeconds;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(ours.size()));
}

}  // namespace

BENCHMARK_CAPTURE(ReadInPieces, zlib_6, acaZLIB)->Arg(100)->Arg(4096)->Arg(4 * BlockSize + 300000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ReadInPieces, bzip2_1, acaBZIP)->Arg(100)->Arg(4096)->Arg(4 * BlockSize + 300000)->Unit(benchmark::kMillisecond);
BENCHMARK(WriteInPieces)->Arg(1)->Arg(4096)->Arg(65536)->Arg(4 * BlockSize + 300000)->Unit(benchmark::kMillisecond);
BENCHMARK(AppendToStoredValue)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Compress, PPM_level1, acaPPM, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Compress, PPM_level5, acaPPM, 5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Compress, PPM_level9, acaPPM, 9)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Compress, zlib_6, acaZLIB, 6)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Compress, bzip2_9, acaBZIP, 9)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Decompress, PPM_level5, acaPPM, 5)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Decompress, zlib_6, acaZLIB, 6)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Decompress, bzip2_9, acaBZIP, 9)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
