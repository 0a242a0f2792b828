#pragma once
// A page store in memory behind the page manager: the index tests, the fuzz
// target and the benchmark keep their trees here. Pages carry the 40-byte page
// header of a database file (or none, with HeaderSize 0). Released page
// numbers are given out again, lowest first, once a session's changes are
// applied. RawPage exposes the stored bytes so a test can damage a page.

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "dbengine/pages/CVXPage.h"

namespace dbengine {

class TCVXBTreeMemoryStore : public TCVXPageManager {
public:
    explicit TCVXBTreeMemoryStore(std::int32_t PageSize = 4096, std::int32_t HeaderSize = 40,
                                  std::int32_t CacheCapacity = 100000);
    ~TCVXBTreeMemoryStore() override = default;

    // Pages the store holds now (written or allocated).
    std::int32_t AllocatedCount() const { return static_cast<std::int32_t>(FAllocated.size()); }
    bool IsAllocated(std::int32_t PageNo) const { return FAllocated.count(PageNo) != 0; }
    // The stored bytes of a written page (empty when never written).
    std::vector<std::uint8_t>& RawPage(std::int32_t PageNo) { return FPages[PageNo]; }
    // Stores bytes as page PageNo (a test or fuzz input).
    void PutRawPage(std::int32_t PageNo, const std::uint8_t* Bytes, std::size_t Size);

protected:
    void InternalAddPage(TCVXPage& Page) override;
    void InternalRemovePage(std::int32_t PageNo) override;
    bool InternalReadPage(TCVXPage& Page) override;
    void InternalWritePage(TCVXPage& Page) override;

private:
    std::map<std::int32_t, std::vector<std::uint8_t>> FPages;
    std::set<std::int32_t> FAllocated;
    std::set<std::int32_t> FFree;
    std::int32_t FNextPageNo = 0;
};

}  // namespace dbengine
