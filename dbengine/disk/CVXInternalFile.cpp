/*
 * Stores a run of bytes in a linked chain of database pages, with a small head (stored size,
 * uncompressed size, compression algorithm) at the start of the first page's data. The transacted
 * class works through pages got for a session, replaces the whole content on each write, may
 * compress it and resizes the chain to fit. The direct class fixes the size at creation, then
 * reads, writes and locks byte ranges in place, using a page list built when the file is created
 * or opened. In both classes a start page of -1 means closed, so CreateFile or OpenFile has to
 * come before reading, writing or locking.
 */
#include "dbengine/disk/CVXInternalFile.h"

#include <algorithm>
#include <cstring>

#include "dbengine/pages/CVXLittleEndian.h"
#include "dbengine/storage/CVXCompression.h"
#include "dbengine/storage/CVXExcept.h"

namespace dbengine {

namespace {

// Position of the link to the next page inside the page header. It has to agree with the field
// PageHeaderNextPageNo reads, because chains linked here are followed through that function.
constexpr int NextPageNoOffset = 10;

// Changes the buffer in memory only; code that relinks an existing page must also mark that page
// dirty.
void SetNextPageNo(TCVXPage& Page, std::int32_t NextPageNo) {
    TLEWriter(Page.PageBuffer() + NextPageNoOffset).I32(NextPageNo);
}

// Holds a page between GetPage/AddPage and PutPage.
class TPageRef {
public:
    TPageRef(TCVXPageManager& Manager, TCVXPage* Page) : FManager(Manager), FPage(Page) {}
    // Runs on each way out of the scope, exceptions included, so a throw halfway through a chain
    // does not leave a page held.
    ~TPageRef() {
        if (FPage) FManager.PutPage(FPage);
    }
    // A copy would call PutPage a second time for a single GetPage.
    TPageRef(const TPageRef&) = delete;
    TPageRef& operator=(const TPageRef&) = delete;
    TCVXPage* operator->() const { return FPage; }
    TCVXPage& operator*() const { return *FPage; }

private:
    TCVXPageManager& FManager;
    TCVXPage* FPage;
};

}  // namespace

// The head shares the first page with the data, so even an empty file takes one page, and a
// negative Count is treated as 0. With 4086 data bytes per page and a head of 10, a Count of 4076
// gives 1 page and 4077 gives 2. The sum is done in 64 bits so that a Count near the 32-bit limit
// does not overflow.
std::int32_t InternalFilePageCount(std::int64_t Count, std::int32_t DataSize) {
    const std::int64_t bytes = std::max<std::int64_t>(Count, 0) + InternalFileHeadSize;
    return static_cast<std::int32_t>((bytes + DataSize - 1) / DataSize);
}

// Writes ten bytes: the head's own size, two 32-bit sizes and the algorithm.
// DecodeInternalFileHead reads them in this same order, so the two must change together.
void EncodeInternalFileHead(const TCVXInternalFileHead& Head, std::uint8_t* Out10) {
    TLEWriter w(Out10);
    w.U8(InternalFileHeadSize);
    w.I32(Head.StoredSize);
    w.I32(Head.UncompressedSize);
    w.U8(Head.Algorithm);
}

// The leading size byte is skipped, and the sizes are returned as stored. A negative StoredSize is
// possible, and the callers decide what it means: ReadFile refuses it, while SetFileSize and
// WriteFile take the chain as already fitting.
TCVXInternalFileHead DecodeInternalFileHead(const std::uint8_t* In10) {
    TLEReader r(In10);
    r.U8();
    TCVXInternalFileHead h;
    h.StoredSize = r.I32();
    h.UncompressedSize = r.I32();
    h.Algorithm = static_cast<TCVXCompressionAlgorithm>(r.U8());
    return h;
}

// --- transacted ----------------------------------------------------------------------------

TCVXInternalDBTransactedAccessFile::TCVXInternalDBTransactedAccessFile(TCVXDiskPageManager& PageManager,
                                                                       std::uint16_t PageTypeID)
    : LPageManager(PageManager), FPageTypeID(PageTypeID) {}

void TCVXInternalDBTransactedAccessFile::NeedOpened(const char* Operation) const {
    if (FStartPageNo == -1)
        throw ECVXException(30389, "Cannot perform this operation (%s) on closed internal file", {Operation});
}

// A new file is one page holding a default head. The start page number is set last, so if AddPage
// throws the object stays closed.
void TCVXInternalDBTransactedAccessFile::CreateFile(std::int32_t SessionID) {
    if (FStartPageNo != -1)
        throw ECVXException(30383, "Cannot create Internal file. File already exists. StartPageNo=%d", {FStartPageNo});
    TPageRef page(LPageManager, LPageManager.AddPage(SessionID, FPageTypeID));
    EncodeInternalFileHead({}, page->PageData());
    FStartPageNo = page->PageNo();
}

// Reads nothing from the database: a wrong page number shows up at the first access. Passing -1
// keeps the current start page.
void TCVXInternalDBTransactedAccessFile::OpenFile(std::int32_t StartPageNo) {
    if (StartPageNo != -1) FStartPageNo = StartPageNo;
}

// Returns up to Count page numbers in file order, beginning with the start page. The result is
// shorter when the chain ends or loops back early, so callers that need a certain number must
// check its size.
std::vector<std::int32_t> TCVXInternalDBTransactedAccessFile::ChainPages(std::int32_t SessionID, std::int32_t Count,
                                                                        bool Synchronize) {
    std::vector<std::int32_t> pages;
    std::int32_t no = FStartPageNo;
    while (no != -1 && static_cast<std::int32_t>(pages.size()) < Count) {
        // A chain that loops back is damage, not a longer file.
        if (std::find(pages.begin(), pages.end(), no) != pages.end()) break;
        pages.push_back(no);
        // Scoped to one turn of the loop, so this function holds one page at a time; the link is
        // copied out before the page is put back.
        TPageRef page(LPageManager, LPageManager.GetPage(SessionID, no, FPageTypeID, Synchronize));
        no = PageHeaderNextPageNo(page->PageBuffer());
    }
    return pages;
}

void TCVXInternalDBTransactedAccessFile::DeleteFile(std::int32_t SessionID, std::int32_t StartPageNo) {
    if (StartPageNo != -1) FStartPageNo = StartPageNo;
    NeedOpened("DeleteFile");
    // The complete list is gathered before the first removal, because each link is stored in a
    // page that is about to be freed.
    for (std::int32_t no : ChainPages(SessionID, INT32_MAX, true)) LPageManager.RemovePage(SessionID, no);
    FStartPageNo = -1;
}

// Rebuilds the first page's header and head, but does so only while the page manager ignores CRC
// errors; otherwise it returns without touching the page.
void TCVXInternalDBTransactedAccessFile::InitFileHeader(std::int32_t SessionID) {
    if (FStartPageNo == -1) throw ECVXException(20301, "Invalid page number");
    if (!LPageManager.IgnoreCRCErrors()) return;
    TPageRef page(LPageManager, LPageManager.GetPage(SessionID, FStartPageNo, FPageTypeID));
    // Taken before InitPageHeader resets the header and put back afterwards, so the page keeps its
    // state number.
    const std::int32_t state = PageHeaderState(page->PageBuffer());
    InitPageHeader(page->PageBuffer());
    SetPageHeaderState(page->PageBuffer(), state);
    SetPageHeaderType(page->PageBuffer(), FPageTypeID);
    EncodeInternalFileHead({}, page->PageData());
    page->SetIsDirty(true);
}

// Needs just the first page. Reloaded may be null; when given, it receives that page's own
// reloaded flag from this GetPage.
TCVXInternalFileHead TCVXInternalDBTransactedAccessFile::GetFileSize(std::int32_t SessionID, bool Synchronize,
                                                                     bool* Reloaded) {
    NeedOpened("GetSize");
    TPageRef page(LPageManager, LPageManager.GetPage(SessionID, FStartPageNo, FPageTypeID, Synchronize));
    if (Reloaded) *Reloaded = page->Reloaded();
    return DecodeInternalFileHead(page->PageData());
}

// This is the length after decompression, unlike the direct class, whose GetSize returns the
// stored length.
std::int32_t TCVXInternalDBTransactedAccessFile::GetSize(std::int32_t SessionID) {
    return GetFileSize(SessionID, true).UncompressedSize;
}

// Makes the chain exactly long enough for NewStoredSize and then records both sizes and the
// algorithm. It moves no data; WriteFile copies the bytes in afterwards.
void TCVXInternalDBTransactedAccessFile::SetFileSize(std::int32_t SessionID, std::int32_t NewStoredSize,
                                                     std::int32_t UncompressedSize,
                                                     TCVXCompressionAlgorithm Algorithm) {
    NeedOpened("SetSize");
    const std::int32_t d = LPageManager.PageDataSize();
    TPageRef start(LPageManager, LPageManager.GetPage(SessionID, FStartPageNo, FPageTypeID, true));
    const TCVXInternalFileHead head = DecodeInternalFileHead(start->PageData());
    // A negative stored size gives no old length to compare with, so the old count is set equal to
    // the new one and the chain is left as it is.
    const std::int32_t oldCount = InternalFilePageCount(head.StoredSize < 0 ? NewStoredSize : head.StoredSize, d);
    const std::int32_t newCount = InternalFilePageCount(NewStoredSize, d);
    if (newCount != oldCount) {
        const std::vector<std::int32_t> chain = ChainPages(SessionID, std::max(oldCount, newCount), true);
        if (newCount > oldCount) {
            // The head promises more pages than the chain has. Without this check the index of the
            // last old page below would run past the vector.
            if (static_cast<std::int32_t>(chain.size()) < oldCount)
                throw ECVXException(20300,
                                    "Error getting %d-th table file page. Probably database is corrupted and needs "
                                    "repair.",
                                    {static_cast<std::int32_t>(chain.size())});
            std::int32_t prev = chain[static_cast<std::size_t>(oldCount - 1)];
            // Going from 2 pages to 4, chain[1] is linked to the first new page and that one to
            // the second. The new page is added first because its number is what goes into the
            // link.
            for (std::int32_t i = oldCount; i < newCount; ++i) {
                TPageRef added(LPageManager, LPageManager.AddPage(SessionID, FPageTypeID));
                // With an old count of 1 this is the start page, already held by start. Each ref
                // gives back its own GetPage, so the double hold is balanced.
                TPageRef last(LPageManager, LPageManager.GetPage(SessionID, prev, FPageTypeID, true));
                SetNextPageNo(*last, added->PageNo());
                last->SetIsDirty(true);
                prev = added->PageNo();
            }
        } else if (static_cast<std::int32_t>(chain.size()) >= newCount) {
            // The count is at least 1, so the index is valid. Cutting 5 pages to 2 ends the chain
            // at chain[1] and removes chain[2] to chain[4].
            TPageRef last(LPageManager,
                          LPageManager.GetPage(SessionID, chain[static_cast<std::size_t>(newCount - 1)], FPageTypeID, true));
            SetNextPageNo(*last, -1);
            last->SetIsDirty(true);
            // The pages cut off go back to free space with the same commit;
            // kept allocated they would be lost to every later use.
            for (std::size_t i = static_cast<std::size_t>(newCount); i < chain.size(); ++i)
                LPageManager.RemovePage(SessionID, chain[i]);
        }
    }
    // Written after the chain has been changed, so an exception during the resize leaves the old
    // sizes in the head.
    EncodeInternalFileHead({NewStoredSize, UncompressedSize, Algorithm}, start->PageData());
    start->SetIsDirty(true);
}

// Replaces the whole content. Size is the length before compression; the chain is sized by the
// stored length, and the head keeps both.
void TCVXInternalDBTransactedAccessFile::WriteFile(std::int32_t SessionID, const void* Buffer, std::int32_t Size,
                                                   TCVXCompressionAlgorithm Algorithm, std::uint8_t CompressionMode) {
    NeedOpened("WriteFile");
    const std::uint8_t* data = static_cast<const std::uint8_t*>(Buffer);
    std::int32_t stored = Size;
    void* compressed = nullptr;
    // Keeps a reference to the pointer rather than its value, so it frees the buffer
    // CompressBuffer assigns later, also when a page operation below throws.
    struct TFree {
        void*& P;
        ~TFree() { FreeCompressionBuffer(P); }
    } freeCompressed{compressed};
    if (Algorithm != acaNone) {
        TCVXCompressedStreamBlockHeader header;
        if (!CompressBuffer(Algorithm, CompressionMode, Buffer, Size, compressed, header))
            throw ECVXException(20187, "Table file compression error");
        data = static_cast<const std::uint8_t*>(compressed);
        stored = header.CompressedSize;
    }
    const std::int32_t d = LPageManager.PageDataSize();
    if (InternalFilePageCount(stored, d) == 1) {
        // A file that stays within its first page (the most-updated values,
        // written with every change): head and data in one visit.
        TPageRef start(LPageManager, LPageManager.GetPage(SessionID, FStartPageNo, FPageTypeID, true));
        const TCVXInternalFileHead head = DecodeInternalFileHead(start->PageData());
        // The old content must also have fitted in one page; otherwise the surplus pages have to
        // be cut off by SetFileSize.
        if (InternalFilePageCount(head.StoredSize < 0 ? stored : head.StoredSize, d) == 1) {
            EncodeInternalFileHead({stored, Size, Algorithm}, start->PageData());
            if (stored > 0) std::memcpy(start->PageData() + InternalFileHeadSize, data, static_cast<std::size_t>(stored));
            start->SetIsDirty(true);
            return;
        }
    }
    // Has to run before the copy: it adds the pages that ChainPages lists next.
    SetFileSize(SessionID, stored, Size, Algorithm);
    std::int64_t done = 0;
    std::int32_t offset = InternalFileHeadSize;
    for (std::int32_t no : ChainPages(SessionID, InternalFilePageCount(stored, d), true)) {
        if (done >= stored) break;
        TPageRef page(LPageManager, LPageManager.GetPage(SessionID, no, FPageTypeID, true));
        // The first page has less room because of the head. With 4086 data bytes per page, a head
        // of 10 and 5000 bytes stored, the first turn copies 4076 and the second, with offset 0,
        // the remaining 924.
        const std::int64_t n = std::min<std::int64_t>(d - offset, stored - done);
        std::memcpy(page->PageData() + offset, data + done, static_cast<std::size_t>(n));
        page->SetIsDirty(true);
        done += n;
        offset = 0;
    }
}

// Delivers the first Count bytes of the content. Count may be less than the full size, but asking
// for more throws instead of returning a short read.
void TCVXInternalDBTransactedAccessFile::ReadFile(std::int32_t SessionID, void* Buffer, std::int32_t Count,
                                                  bool Synchronize) {
    NeedOpened("ReadFile");
    TPageRef start(LPageManager, LPageManager.GetPage(SessionID, FStartPageNo, FPageTypeID, Synchronize));
    const TCVXInternalFileHead head = DecodeInternalFileHead(start->PageData());
    if (head.UncompressedSize < Count || Count < 0 || head.StoredSize < 0)
        throw ECVXException(30387, "Cannot Read internal file. FileSize=%d. ReadSize=%d",
                            {head.UncompressedSize, Count});
    const bool compressed = head.Algorithm != acaNone;
    // A compressed file is read in full even for a small Count, since the stored length says
    // nothing about where the first Count bytes end.
    const std::int32_t want = compressed ? head.StoredSize : Count;
    if (!compressed && InternalFilePageCount(want, LPageManager.PageDataSize()) == 1) {
        // All of it is on the first page, which is at hand.
        if (want > 0) std::memcpy(Buffer, start->PageData() + InternalFileHeadSize, static_cast<std::size_t>(want));
        return;
    }
    std::vector<std::uint8_t> work;
    std::uint8_t* target = static_cast<std::uint8_t*>(Buffer);
    if (compressed) {
        // Compressed bytes are collected here first; uncompressed ones go straight into the
        // caller's buffer.
        work.resize(static_cast<std::size_t>(want));
        target = work.data();
    }
    const std::int32_t d = LPageManager.PageDataSize();
    std::int64_t done = 0;
    std::int32_t offset = InternalFileHeadSize;
    for (std::int32_t no : ChainPages(SessionID, InternalFilePageCount(want, d), Synchronize)) {
        if (done >= want) break;
        TPageRef page(LPageManager, LPageManager.GetPage(SessionID, no, FPageTypeID, Synchronize));
        const std::int64_t n = std::min<std::int64_t>(d - offset, want - done);
        std::memcpy(target + done, page->PageData() + offset, static_cast<std::size_t>(n));
        done += n;
        offset = 0;
    }
    // The chain ended before the length given by the head or the caller was reached.
    if (done < want)
        throw ECVXException(30388, "Cannot Read internal file. FileSize=%d. ReadSize=%d. Read=%d",
                            {want, Count, static_cast<std::int64_t>(done)});
    // Uncompressed data is already in Buffer by now, and a Count of 0 needs no decompression.
    if (!compressed || Count == 0) return;
    std::int32_t outSize = head.UncompressedSize;
    void* out = nullptr;
    // Decompression may succeed and still yield fewer bytes than requested, which would make the
    // copy below read past the output.
    if (!DecompressBuffer(head.Algorithm, work.data(), want, outSize, out) || outSize < Count) {
        // No guard object owns this buffer, so it is freed by hand on both the error path and the
        // normal one.
        FreeCompressionBuffer(out);
        throw ECVXException(20189, "Table file decompression error. Possible table corruption (%s)",
                            {GetLastCompressionError()});
    }
    std::memcpy(Buffer, out, static_cast<std::size_t>(Count));
    FreeCompressionBuffer(out);
}

// The whole file is represented by byte 0 of its start page. The direct class locks the same byte,
// so locks taken through either class meet.
bool TCVXInternalDBTransactedAccessFile::LockFile() {
    NeedOpened("LockFile");
    return LPageManager.LockPageByte(FStartPageNo, 0);
}

bool TCVXInternalDBTransactedAccessFile::UnlockFile() {
    NeedOpened("UnlockFile");
    return LPageManager.UnlockPageByte(FStartPageNo, 0);
}

// --- direct ---------------------------------------------------------------------------------

TCVXInternalDBDirectAccessFile::TCVXInternalDBDirectAccessFile(TCVXDiskPageManager& PageManager,
                                                               std::uint16_t PageTypeID)
    : LPageManager(PageManager), FPageTypeID(PageTypeID) {
    FFilePages.reserve(100);
}

void TCVXInternalDBDirectAccessFile::NeedOpened(const char* Operation) const {
    if (FStartPageNo == -1)
        throw ECVXException(20156, "Cannot perform this operation (%s) on closed internal file", {Operation});
}

// Allocates the chain for the full Size at once, because WriteBuffer never extends the file.
// Returns the start page number, which is what OpenFile needs later.
std::int32_t TCVXInternalDBDirectAccessFile::CreateFile(std::int32_t Size) {
    if (FStartPageNo != -1)
        throw ECVXException(20157, "Cannot create Internal file. File already exists. StartPageNo=%d", {FStartPageNo});
    const std::int32_t count = InternalFilePageCount(Size, LPageManager.PageDataSize());
    std::vector<std::int32_t> pages;
    TCVXPage* prev = nullptr;
    for (std::int32_t i = 0; i < count; ++i) {
        TCVXPage* page = LPageManager.AddPage(SystemSessionID, FPageTypeID);
        page->SetEncryptionEnabled(false);
        if (i == 0) EncodeInternalFileHead({Size, 0, acaNone}, page->PageData());
        // The previous page stays held until the number of its successor is known; then it is
        // linked and put back. At most two pages are held at a time.
        if (prev) {
            SetNextPageNo(*prev, page->PageNo());
            LPageManager.PutPage(prev);
        }
        pages.push_back(page->PageNo());
        prev = page;
    }
    if (prev) LPageManager.PutPage(prev);
    // InternalFilePageCount never returns less than 1 here, so the vector has a first element.
    FStartPageNo = pages.front();
    FFilePages = std::move(pages);
    FFileSize = Size;
    return FStartPageNo;
}

// Fetches the header straight from the file, leaving out byte 0, which LockFile uses as the lock
// byte; the local copy keeps a zero there.
std::int32_t TCVXInternalDBDirectAccessFile::CheckPage(std::int32_t PageNo) {
    std::uint8_t header[DiskPageHeaderSize] = {};
    LPageManager.ReadPageRegion(header + 1, PageNo, 1, DiskPageHeaderSize - 1);
    return CheckedNextPage(header);
}

// The type is compared before the link is returned, so a chain that leads into a page of another
// kind throws instead of being followed further. A result of -1 marks the last page.
std::int32_t TCVXInternalDBDirectAccessFile::CheckedNextPage(const std::uint8_t* Header) const {
    const std::uint16_t type = PageHeaderType(Header);
    if (type != FPageTypeID)
        throw ECVXException(20155, "Invalid PageType found: %d but expecting: %d", {type, FPageTypeID});
    return PageHeaderNextPageNo(Header);
}

// Closes the object first and sets the start page last, so a failed read or a wrong page type
// leaves it closed.
void TCVXInternalDBDirectAccessFile::OpenFile(std::int32_t StartPageNo) {
    FStartPageNo = -1;
    FFilePages.clear();
    // Each page of the chain is checked once. The first page's header (but
    // its byte 0, which may be another process's mutex) and the file's head
    // right after it come in one read, each a system call of its own
    // otherwise; the type is checked before the head is trusted.
    std::uint8_t first[DiskPageHeaderSize + InternalFileHeadSize] = {};
    LPageManager.ReadPageRegion(first + 1, StartPageNo, 1, DiskPageHeaderSize - 1 + InternalFileHeadSize);
    const std::int32_t afterStart = CheckedNextPage(first);
    const std::int32_t size = DecodeInternalFileHead(first + DiskPageHeaderSize).StoredSize;
    const std::int32_t count = InternalFilePageCount(size, LPageManager.PageDataSize());
    std::vector<std::int32_t> pages;
    // Stops at the end of the chain, at the number of pages the size calls for, or at a repeated
    // page. If the list ends up short, Locate throws for positions beyond it.
    for (std::int32_t no = StartPageNo; no != -1 && static_cast<std::int32_t>(pages.size()) < count;) {
        if (std::find(pages.begin(), pages.end(), no) != pages.end()) break;
        pages.push_back(no);
        // The first page's link came with the initial read, so only later pages cost another one.
        no = pages.size() == 1 ? afterStart : CheckPage(no);
    }
    FFilePages = std::move(pages);
    FFileSize = size;
    FStartPageNo = StartPageNo;
}

// Given a page number, it opens that file first to build the page list; with -1 it deletes the
// file already open.
void TCVXInternalDBDirectAccessFile::DeleteFile(std::int32_t StartPageNo) {
    if (StartPageNo != -1) OpenFile(StartPageNo);
    NeedOpened("DeleteFile");
    for (std::int32_t no : FFilePages) LPageManager.RemovePage(SystemSessionID, no);
    CloseFile();
}

// Forgets the chain without releasing any locks. They must be released beforehand, as the unlock
// methods need an open file.
void TCVXInternalDBDirectAccessFile::CloseFile() {
    FStartPageNo = -1;
    FFilePages.clear();
    FFileSize = 0;
}

// Reads the head from the file each time, whereas ReadBuffer and WriteBuffer check against the
// size remembered from CreateFile or OpenFile.
std::int32_t TCVXInternalDBDirectAccessFile::GetSize() {
    NeedOpened("GetSize");
    std::uint8_t head[InternalFileHeadSize];
    LPageManager.ReadPageRegion(head, FStartPageNo, DiskPageHeaderSize, InternalFileHeadSize);
    return DecodeInternalFileHead(head).StoredSize;
}

// Turns a position in the file's data into a page and an offset counted from the start of that
// page, header included. With 4086 data bytes per page and a head of 10, N = 4076 gives index 1
// and the first byte after that page's header. The limit is the number of listed pages, not the
// file size.
void TCVXInternalDBDirectAccessFile::Locate(std::int32_t N, std::int32_t& PageNo, std::int32_t& Offset) const {
    const std::int64_t s = static_cast<std::int64_t>(N) + InternalFileHeadSize;
    const std::int32_t d = LPageManager.PageDataSize();
    const std::int64_t index = s / d;
    if (N < 0 || index >= static_cast<std::int64_t>(FFilePages.size()))
        throw ECVXException(20159, "Seek position bigger then file size. FileSize=%d. Position=%d", {FFileSize, N});
    PageNo = FFilePages[static_cast<std::size_t>(index)];
    Offset = DiskPageHeaderSize + static_cast<std::int32_t>(s % d);
}

// Splits a range into one piece per page and hands Part the page, the offset, the length and the
// bytes done so far. Locate finds the first page; after that the links in the page headers are
// followed, and each page's type is checked before Part touches it.
template <class F>
void TCVXInternalDBDirectAccessFile::Walk(std::int32_t Count, std::int32_t Position, F&& Part) {
    if (Count <= 0) return;
    std::int32_t no = 0, offset = 0;
    Locate(Position, no, offset);
    std::int64_t done = 0;
    while (done < Count && no != -1) {
        const std::int32_t next = CheckPage(no);
        // The offset already includes the page header, so the room left is measured against the
        // full page size, not the data size.
        const std::int32_t n = static_cast<std::int32_t>(std::min<std::int64_t>(LPageManager.PageSize() - offset, Count - done));
        Part(no, offset, n, done);
        done += n;
        no = next;
        offset = DiskPageHeaderSize;
    }
}

// A position equal to the file size is allowed and reads nothing.
void TCVXInternalDBDirectAccessFile::ReadBuffer(void* Buffer, std::int32_t Count, std::int32_t Position) {
    NeedOpened("DirectReadBuffer");
    if (Position > FFileSize || Position < 0)
        throw ECVXException(20159, "Seek position bigger then file size. FileSize=%d. Position=%d",
                            {FFileSize, Position});
    // Clips at the end of the file: with a size of 100, position 90 and Count 20, 10 bytes are
    // read and the rest of Buffer is left untouched.
    Count = std::min(Count, FFileSize - Position);
    auto* out = static_cast<std::uint8_t*>(Buffer);
    Walk(Count, Position, [&](std::int32_t no, std::int32_t offset, std::int32_t n, std::int64_t done) {
        LPageManager.ReadPageRegion(out + done, no, offset, n);
    });
}

// Unlike ReadBuffer, it does not clip: a range that passes the end throws before anything is
// written. The sum is widened to 64 bits so that it cannot wrap around.
void TCVXInternalDBDirectAccessFile::WriteBuffer(const void* Buffer, std::int32_t Count, std::int32_t Position) {
    NeedOpened("DirectWriteBuffer");
    if (Position < 0 || Count < 0 || static_cast<std::int64_t>(Position) + Count > FFileSize)
        throw ECVXException(20158, "Cannot write after end of file. FileSize=%d. Position=%d, Count=%d",
                            {FFileSize, Position, Count});
    const auto* in = static_cast<const std::uint8_t*>(Buffer);
    Walk(Count, Position, [&](std::int32_t no, std::int32_t offset, std::int32_t n, std::int64_t done) {
        LPageManager.WritePageRegion(in + done, no, offset, n);
    });
}

bool TCVXInternalDBDirectAccessFile::LockFile() {
    NeedOpened("LockFile");
    return LPageManager.LockPageByte(FStartPageNo, 0);
}

bool TCVXInternalDBDirectAccessFile::UnlockFile() {
    NeedOpened("UnlockFile");
    return LPageManager.UnlockPageByte(FStartPageNo, 0);
}

// N is a position in the file's data, as for ReadBuffer; the byte locked is the one in the page
// that holds that position.
bool TCVXInternalDBDirectAccessFile::LockByte(std::int32_t N) {
    NeedOpened("LockByte");
    std::int32_t no = 0, offset = 0;
    Locate(N, no, offset);
    return LPageManager.LockPageByte(no, offset);
}

bool TCVXInternalDBDirectAccessFile::UnlockByte(std::int32_t N) {
    NeedOpened("UnlockByte");
    std::int32_t no = 0, offset = 0;
    Locate(N, no, offset);
    return LPageManager.UnlockPageByte(no, offset);
}

bool TCVXInternalDBDirectAccessFile::IsByteLocked(std::int32_t N) {
    NeedOpened("IsByteLocked");
    std::int32_t no = 0, offset = 0;
    Locate(N, no, offset);
    return LPageManager.IsPageByteLocked(no, offset);
}

// Calls Run once per page for the bytes N to N + Count - 1, in file order, and stops at the first
// false. Count must be at least 1, which the callers check. With 4086 data bytes per page and a
// head of 10, N = 4070 and Count = 20 give a run of 6 bytes and one of 14.
template <class F>
bool TCVXInternalDBDirectAccessFile::EachPageRun(std::int32_t N, std::int32_t Count, F&& Run) {
    std::int32_t firstNo = 0, firstOffset = 0, lastNo = 0, lastOffset = 0;
    Locate(N, firstNo, firstOffset);
    Locate(N + Count - 1, lastNo, lastOffset);
    if (firstNo == lastNo) return Run(firstNo, firstOffset, Count);
    const std::int32_t d = LPageManager.PageDataSize();
    // Same calculation as in Locate, repeated because the page indexes are needed here; the two
    // must stay in step.
    const std::size_t first = static_cast<std::size_t>((static_cast<std::int64_t>(N) + InternalFileHeadSize) / d);
    const std::size_t last =
        static_cast<std::size_t>((static_cast<std::int64_t>(N) + Count - 1 + InternalFileHeadSize) / d);
    for (std::size_t i = first; i <= last; ++i) {
        // Both ends are inclusive, hence the + 1 in the length. Pages between the first and the
        // last are covered from just after the header to their final byte.
        const std::int32_t from = i == first ? firstOffset : DiskPageHeaderSize;
        const std::int32_t to = i == last ? lastOffset : LPageManager.PageSize() - 1;
        if (!Run(FFilePages[i], from, to - from + 1)) return false;
    }
    return true;
}

bool TCVXInternalDBDirectAccessFile::IsRegionLocked(std::int32_t N, std::int32_t Count) {
    NeedOpened("IsRegionLocked");
    if (Count <= 0) return false;
    // The sense is inverted: the callback returns true while a run is free, so the walk ends at
    // the first locked run and the outer negation reports it.
    return !EachPageRun(N, Count, [this](std::int32_t no, std::int32_t offset, std::int32_t n) {
        return !LPageManager.IsPageRegionLocked(no, offset, n);
    });
}

// Takes the whole region or nothing. An empty region returns false, since no lock was taken.
bool TCVXInternalDBDirectAccessFile::LockRegion(std::int32_t N, std::int32_t Count) {
    NeedOpened("LockRegion");
    if (Count <= 0) return false;
    struct TRun {
        std::int32_t No, Offset, Count;
    };
    // Runs locked so far. If a later page refuses, these are unlocked again, so a failed call
    // leaves no partial lock behind.
    std::vector<TRun> taken;
    const bool all = EachPageRun(N, Count, [&](std::int32_t no, std::int32_t offset, std::int32_t n) {
        if (!LPageManager.LockPageRegion(no, offset, n)) return false;
        taken.push_back({no, offset, n});
        return true;
    });
    if (!all)
        for (const TRun& run : taken) LPageManager.UnlockPageRegion(run.No, run.Offset, run.Count);
    return all;
}

bool TCVXInternalDBDirectAccessFile::UnlockRegion(std::int32_t N, std::int32_t Count) {
    NeedOpened("UnlockRegion");
    if (Count <= 0) return false;
    bool ok = true;
    EachPageRun(N, Count, [&](std::int32_t no, std::int32_t offset, std::int32_t n) {
        // The unlock call stands before ok, so it still runs after an earlier failure. Together
        // with the constant true below, this tries each page of the region and reports failure at
        // the end.
        ok = LPageManager.UnlockPageRegion(no, offset, n) && ok;
        return true;
    });
    return ok;
}

}  // namespace dbengine
