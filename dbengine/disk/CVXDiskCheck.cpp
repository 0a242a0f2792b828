/*
 * Checks a database file against its own bookkeeping and collects the mismatches as lines of text.
 * The head comes first: it yields the page size, the page count and the offset of page 0, and when
 * the pages cannot be located from it the run ends there. The free-space maps are then turned into
 * one in-use flag per page, and the extent maps, page headers and links between pages are held
 * against those flags. A standard exception on the way becomes one more error, so the caller still
 * gets a report.
 */
#include "dbengine/disk/CVXDiskCheck.h"

#include <map>
#include <set>
#include <vector>

#include "dbengine/disk/CVXDatabaseFile.h"
#include "dbengine/disk/CVXDiskFormat.h"
#include "dbengine/disk/CVXJournal.h"
#include "dbengine/storage/CVXCompression.h"
#include "dbengine/storage/CVXExcept.h"
#include "dbengine/storage/CVXSecurity.h"

namespace dbengine {

namespace {

class TChecker {
public:
    TChecker(ICVXFileSystem& FileSystem, const std::filesystem::path& FileName, const TCVXDiskCheckOptions& Options)
        : FFileSystem(FileSystem), FFile(FileSystem), FFileName(FileName), FOptions(Options) {}

    TCVXDiskCheckReport Run() {
        try {
            // An empty journal (a kept one a crash left) undoes nothing.
            if (TCVXJournal::HasChanges(FFileSystem, SystemSleeper(), FFileName))
                Error("a rollback journal is waiting beside the file");
            // The open denies nothing to other handles, so the file may be in use elsewhere. Pages
            // are read one after another, and a commit in between can make them disagree.
            FFile.OpenFile(FFileName, amReadOnly, smShareDenyNone);
            if (CheckHead()) CheckPages();
        } catch (const std::exception& e) {
            Error(std::string("the file cannot be read: ") + e.what());
        }
        return FReport;
    }

private:
    void Error(const std::string& Text) {
        FReport.Errors.push_back(Text);
    }
    static std::string N(std::int64_t v) { return std::to_string(v); }

    bool ReadExact(void* Buffer, std::int64_t Count, std::int64_t Position) {
        return FFile.TryReadBuffer(Buffer, Count, Position) == Count;
    }

    // Returns false when the pages cannot be read by these numbers. Smaller faults, such as a
    // wrong header size, are reported and the check goes on. The comma in the return lines adds
    // the error first and then yields false.
    bool CheckHead() {
        if (!FFile.FindSignature(FBase)) FBase = 0;
        std::uint8_t raw[DBHeaderSize];
        if (!ReadExact(raw, DBHeaderSize, FBase)) return Error("the file is shorter than its header"), false;
        FHeader = DecodeDBHeader(raw);
        if (!FHeader.HasMagic()) return Error("the header does not start with the magic"), false;
        if (FHeader.HeaderSize != DBHeaderSize) Error("header size " + N(FHeader.HeaderSize) + " instead of 76");
        if (FHeader.PageSize < 128 || FHeader.PageCountInExtent < 1)
            return Error("page size " + N(FHeader.PageSize) + " or extent size " + N(FHeader.PageCountInExtent) +
                         " cannot be used"),
                   false;
        if (FHeader.WriteChangesState != WriteChangesDone) Error("the header marks an interrupted commit");
        std::uint8_t crypto[CryptoHeaderSize];
        if (!ReadExact(crypto, CryptoHeaderSize, FBase + FHeader.HeaderSize))
            return Error("the file is shorter than its encryption header"), false;
        FCrypto = DecodeCryptoHeader(crypto);
        if (FCrypto.CryptoHeaderSize != CryptoHeaderSize) Error("encryption header size is not 280");
        std::uint8_t locked[2];
        if (!ReadExact(locked, 2, FBase + FHeader.HeaderSize + CryptoHeaderSize))
            return Error("the file is shorter than its lock area"), false;
        // The length is stored low byte first: bytes 16 and 1 give 16 + 256 = 272. With base 0 and
        // a header size of 76, page 0 then starts at 76 + 280 + 272 + 4 = 632.
        const std::int64_t lockedSize = locked[0] | (locked[1] << 8);
        FFirstPage = FBase + FHeader.HeaderSize + CryptoHeaderSize + lockedSize + 4;
        if (FHeader.TotalPageCount < 0) return Error("negative page count"), false;
        // Widened before the multiplication: 1,000,000 pages of 4096 bytes make 4,096,000,000,
        // more than 32 signed bits hold.
        const std::int64_t expected = FFirstPage + static_cast<std::int64_t>(FHeader.TotalPageCount) * FHeader.PageSize;
        const std::int64_t size = FFile.GetSize();
        if (size < expected) Error("the file has " + N(size) + " bytes, its pages need " + N(expected));
        if (size > expected && FBase == 0) Error("the file has " + N(size - expected) + " bytes after its last page");
        // With 10 pages, -1 to 9 pass. With none, max lets 0 through as well, and CheckPages
        // reports it.
        if (FHeader.LastUsedPageNo < -1 || FHeader.LastUsedPageNo >= std::max(FHeader.TotalPageCount, 1))
            return Error("last used page " + N(FHeader.LastUsedPageNo) + " lies outside the file"), false;
        return size >= expected;
    }

    bool ReadPage(std::int64_t PageNo, std::vector<std::uint8_t>& Page) {
        Page.resize(FHeader.PageSize);
        return ReadExact(Page.data(), FHeader.PageSize, FFirstPage + PageNo * FHeader.PageSize);
    }

    // Order matters: the later steps rely on the in-use flags, so a missing free-space map ends
    // the check, while a missing extent map only skips its own extents.
    void CheckPages() {
        const TCVXMapGeometry g(FHeader.PageSize, FHeader.PageCountInExtent);
        const std::int64_t total = FHeader.TotalPageCount;
        const std::int64_t dataSize = FHeader.PageSize - DiskPageHeaderSize;
        if (total == 0) {
            if (FHeader.LastUsedPageNo != -1) Error("a file without pages has a last used page");
            return;
        }
        if (g.IsSystemPage(total - 1)) Error("the file ends on map page " + N(total - 1));

        // Free-space maps: every bit of a page in the file; none past the end.
        std::vector<bool> used(static_cast<std::size_t>(total));
        std::vector<std::uint8_t> page;
        for (std::int64_t k = 0; k <= g.LastPFSIndex(total); ++k) {
            const std::int64_t no = g.PFSPageNo(k);
            if (no >= total || !ReadPage(no, page) || PageHeaderType(page.data()) != ptPFS) {
                Error("free-space map page " + N(no) + " is missing or of another type");
                return;
            }
            for (std::int64_t bit = 0; bit < g.PFSPagesAddressed; ++bit) {
                // Low bit first, counted from the map page itself: in a map at page 0, bit 10 is
                // bit 2 of byte 1 and stands for page 10.
                if (!((page[DiskPageHeaderSize + bit / 8] >> (bit % 8)) & 1)) continue;
                const std::int64_t p = no + bit;
                if (p >= total)
                    Error("page " + N(p) + " past the end of the file is marked in use");
                else
                    used[static_cast<std::size_t>(p)] = true;
            }
        }
        // Map pages do not count here, so a file with no data page in use keeps -1, the value the
        // header must then hold.
        std::int64_t highest = -1;
        for (std::int64_t p = 0; p < total; ++p) {
            if (g.IsSystemPage(p) && !used[static_cast<std::size_t>(p)])
                Error("map page " + N(p) + " is not marked in use");
            if (used[static_cast<std::size_t>(p)] && !g.IsSystemPage(p)) highest = p;
        }
        if (highest != FHeader.LastUsedPageNo)
            Error("the header's last used page is " + N(FHeader.LastUsedPageNo) + ", the maps say " + N(highest));

        // Extent maps against the free-space maps.
        for (std::int64_t k = 0; k <= g.LastEAMIndex(total); ++k) {
            const std::int64_t no = g.EAMPageNo(k);
            if (no >= total || !ReadPage(no, page) || PageHeaderType(page.data()) != ptEAM) {
                Error("extent map page " + N(no) + " is missing or of another type");
                continue;
            }
            for (std::int64_t e = 0; e < g.EAMExtentsAddressed; ++e) {
                // If a map covered 100 extents of 8 pages, extent 3 of map 1 would start at page
                // (100 + 3) * 8 = 824.
                const std::int64_t first = (k * g.EAMExtentsAddressed + e) * g.PageCountInExtent;
                if (first >= total) break;
                bool anyData = false, anyFree = false;
                for (std::int64_t p = first; p < first + g.PageCountInExtent; ++p) {
                    // Pages past the end count as free, so a last extent the file cuts short may
                    // not be marked 3.
                    const bool inUse = p < total && used[static_cast<std::size_t>(p)];
                    if (!inUse) anyFree = true;
                    if (inUse && !g.IsSystemPage(p)) anyData = true;
                }
                // Extents holding only map pages are left at 1 by the
                // allocator; they never hold a page to hand out either way.
                const int state = (page[DiskPageHeaderSize + e / 4] >> (2 * (e % 4))) & 3;
                // State 3 demands that no page is free, state 0 that no data page is in use, and 2
                // is never valid. With 3 of 8 pages holding data and the rest free, only 1 passes.
                const bool wrong = state == 2 || (state == 3 && anyFree) || (state == 0 && anyData) ||
                                   (state == 1 && !anyFree && anyData);
                if (wrong)
                    Error("extent " + N(first / g.PageCountInExtent) + " is marked " + N(state) + " in its map");
            }
        }

        // Pages in use: headers, CRCs, chains.
        const bool verifyCRC = FHeader.Encrypted && !FOptions.Password.empty();
        std::map<std::int64_t, std::int64_t> next;
        std::map<std::int64_t, std::uint16_t> types;
        std::uint8_t raw[DiskPageHeaderSize];
        for (std::int64_t p = 0; p < total; ++p) {
            if (!used[static_cast<std::size_t>(p)] || g.IsSystemPage(p)) continue;
            if (!ReadExact(raw, DiskPageHeaderSize, FFirstPage + p * FHeader.PageSize)) {
                Error("page " + N(p) + " cannot be read");
                continue;
            }
            const TCVXDiskPageHeader h = DecodePageHeader(raw);
            // Pages listed as leaked get no entry in types, so they are not called lost below, but
            // a link to one is an error.
            if (!h.HasSignature() || h.State == ReleasedPageState) {
                FReport.LeakedPages.push_back(static_cast<std::int32_t>(p));
                continue;
            }
            if (h.PageType > ptTableIndex || h.PageType == ptEAM || h.PageType == ptPFS)
                Error("page " + N(p) + " has page type " + N(h.PageType));
            types[p] = h.PageType;
            if (h.NextPageNo != -1) next[p] = h.NextPageNo;
            if (verifyCRC && !IsPlainPageType(h.PageType) && ReadPage(p, page)) {
                // The algorithm number is tested before the cast, and the data is decrypted in
                // place before the sum: the stored CRC covers the plain bytes after the page
                // header.
                if (h.Cipherype >= CryptoAlgorithmCount ||
                    !DecryptPageData(static_cast<TCVXCryptoAlgorithm>(h.Cipherype), page.data() + DiskPageHeaderSize,
                                     dataSize, FOptions.Password) ||
                    CalcCRC32(0, page.data() + DiskPageHeaderSize, dataSize) != h.CRC32)
                    Error("page " + N(p) + " fails its CRC check");
            }
        }
        std::map<std::int64_t, int> predecessors;
        for (const auto& [p, n] : next) {
            // The range test has to stay in front, as n comes from the file and indexes used.
            if (n < 0 || n >= total || !used[static_cast<std::size_t>(n)] || g.IsSystemPage(n) || !types.count(n)) {
                Error("page " + N(p) + " links to page " + N(n) + ", which is not a page in use");
                continue;
            }
            if (types[n] != types[p]) Error("page " + N(p) + " links to page " + N(n) + " of another type");
            // Equal to 2, not above 1, so a page with three predecessors is reported once.
            if (++predecessors[n] == 2) Error("page " + N(n) + " is reached from two pages (cross-linked)");
        }
        // Each page with a link is walked from until the walk ends or returns to it. The step
        // limit stops a walk that runs into a cycle its start is not on: when 3 links to 5, 5 to 7
        // and 7 to 5, pages 5 and 7 are reported here and 3 is not.
        for (const auto& [p, n] : next) {
            std::int64_t at = p;
            for (std::size_t steps = 0; steps <= next.size(); ++steps) {
                auto it = next.find(at);
                if (it == next.end()) break;
                at = it->second;
                if (at == p) {
                    Error("page " + N(p) + " lies on a cycle");
                    break;
                }
            }
        }
        if (!FOptions.Roots.empty()) {
            std::set<std::int64_t> reached;
            // A page already in reached ends the walk, so cycles and shared tails stop it too; a
            // negative root adds nothing.
            for (std::int64_t r : FOptions.Roots)
                for (std::int64_t at = r; at >= 0 && reached.insert(at).second;) {
                    auto it = next.find(at);
                    at = it == next.end() ? -1 : it->second;
                }
            for (const auto& [p, type] : types)
                if (!reached.count(p)) Error("page " + N(p) + " is in use but no chain reaches it (lost)");
        }
    }

    ICVXFileSystem& FFileSystem;
    TCVXDatabaseFile FFile;
    std::filesystem::path FFileName;
    const TCVXDiskCheckOptions& FOptions;
    TCVXDiskCheckReport FReport;
    TCVXDBHeader FHeader;
    TCVXCryptoHeader FCrypto;
    std::int64_t FBase = 0;
    // Offset of page 0, set by CheckHead; ReadPage cannot be used before that.
    std::int64_t FFirstPage = 0;
};

}  // namespace

TCVXDiskCheckReport CheckDatabaseFile(ICVXFileSystem& FileSystem, const std::filesystem::path& FileName,
                                      const TCVXDiskCheckOptions& Options) {
    return TChecker(FileSystem, FileName, Options).Run();
}

}  // namespace dbengine
