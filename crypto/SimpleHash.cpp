/*
 * Feeds data of arbitrary length to a block hasher and keeps the digest. UpdateMemory collects
 * bytes in FInputBuffer, whose position is the fill level, and passes it on whenever it is full;
 * End_Hash finishes the partial block into FOutputValue and drops the hasher. The Digest methods
 * wrap the sequence Begin_Hash, UpdateMemory, End_Hash for streams, files, bytes and text. When
 * the progress delegate answers false, hashing stops, the digest is burnt and FisUserAborted stays
 * set until the next start.
 */
#include "crypto/SimpleHash.h"

#include <algorithm>
#include <cstring>

#include "crypto/StreamUtils.h"

namespace crypto {

void TSimpleHash::SetHashDsc(const IHashDscPtr& Value) {
    // Setting the same descriptor again changes nothing, so a hash in progress goes on.
    if (Value == FHashDsc) return;
    if (FHasher) FHasher->Burn();
    FHasher.reset();
    FHashDsc = Value;
    FCount = 0;
    FisUserAborted = false;
    // Wiped before the resize, while the buffer still has its old length.
    ZeroFillStream(&FInputBuffer);
    if (!FHashDsc) {
        FInputBufferLen = 0;
        FInputBuffer.SetSize(0);
        BurnMemoryStream(&FOutputValue);
        return;
    }
    FHasher = FHashDsc->MakeHasher(nullptr);
    FInputBufferLen = FHashDsc->UpdateSize() / 8;
    FInputBuffer.SetSize(FInputBufferLen);
    FInputBuffer.SetPosition(0);
    BurnMemoryStream(&FOutputValue);
    FOutputValue.SetSize(FHashDsc->DigestSize() / 8);
}

void TSimpleHash::Begin_Hash() {
    if (!FHashDsc) throw rtl::Exception("TSimpleHash.Begin_Hash - without undefined hash algorithm.");
    if (FHasher) FHasher->Burn();
    // A new hasher is needed for a new message, since the chaining words of the old one have moved
    // on or been burnt.
    FHasher = FHashDsc->MakeHasher(nullptr);
    FInputBufferLen = FHashDsc->UpdateSize() / 8;
    ZeroFillStream(&FInputBuffer);
    FInputBuffer.SetSize(FInputBufferLen);
    FInputBuffer.SetPosition(0);
    FCount = 0;
    FisUserAborted = false;
}

void TSimpleHash::UpdateMemory(const void* Plaintext, std::int64_t Count) {
    if (!FHasher) throw rtl::Exception("TSimpleHash.UpdateMemory - hashing not started.");
    const auto* p = static_cast<const Byte*>(Plaintext);
    while (Count > 0 && !FisUserAborted) {
        const std::int64_t fill = FInputBuffer.Position();
        // Takes no more than the block still lacks: with 64-byte blocks, 60 bytes waiting and 10
        // arriving, 4 complete the block and 6 start the next.
        const std::int64_t n = std::min<std::int64_t>(Count, FInputBufferLen - fill);
        FInputBuffer.WriteBuffer(p, n);
        p += n;
        Count -= n;
        FCount += n;
        if (FInputBuffer.Position() == FInputBufferLen) {
            FHasher->Update(FInputBuffer);
            FInputBuffer.SetPosition(0);
            // Asked after a whole block, with the total bytes so far; a last partial block is not
            // reported.
            if (FOnProgress && !FOnProgress(FSender, FCount)) {
                FisUserAborted = true;
                // This drops the hasher, so a further UpdateMemory raises "hashing not started"
                // until Begin_Hash is called.
                End_Hash();
                break;
            }
        }
    }
}

void TSimpleHash::End_Hash() {
    if (FisUserAborted) {
        BurnMemoryStream(&FOutputValue);
    } else if (FHasher) {
        FOutputValue.SetSize(FHashDsc->DigestSize() / 8);
        // The position of FInputBuffer still tells the pending bytes here, so it may be rewound
        // only afterwards. Without a hasher, as on a second call, the earlier digest is kept.
        FHasher->End_Hash(FInputBuffer, FOutputValue);
    }
    FOutputValue.SetPosition(0);
    if (FHasher) FHasher->Burn();
    FHasher.reset();
    FCount = 0;
    ZeroFillStream(&FInputBuffer);
    FInputBuffer.SetPosition(0);
}

void TSimpleHash::Burn() {
    if (FHasher) FHasher->Burn();
    FHasher.reset();
    ZeroFillStream(&FInputBuffer);
    FInputBuffer.SetPosition(0);
    BurnMemoryStream(&FOutputValue);
    FCount = 0;
    FisUserAborted = false;
}

void TSimpleHash::DigestStream(TStream& Stream) {
    Begin_Hash();
    // The whole stream is hashed, wherever its position was.
    Stream.SetPosition(0);
    Byte piece[129];
    for (;;) {
        const std::int64_t n = Stream.Read(piece, sizeof piece);
        if (n > 0) UpdateMemory(piece, n);
        // A read shorter than the buffer counts as the end of the stream.
        if (n < static_cast<std::int64_t>(sizeof piece) || FisUserAborted) break;
    }
    BurnMemory(piece, sizeof piece);
    End_Hash();
}

void TSimpleHash::DigestFile(const std::filesystem::path& FileName) {
    rtl::TFileStream f(FileName, rtl::fmOpenRead);
    DigestStream(f);
}

void TSimpleHash::DigestBytes(const void* Data, std::size_t Count) {
    Begin_Hash();
    // With no data the result is the digest of the empty message.
    if (Count > 0) UpdateMemory(Data, static_cast<std::int64_t>(Count));
    End_Hash();
}

void TSimpleHash::DigestText(const String& Text, TTextEncoding Encoding) {
    switch (Encoding) {
        case TTextEncoding::teANSI: return DigestAnsiText(Text);
        case TTextEncoding::teUTF8: {
            std::string bytes = rtl::Utf16ToUtf8(Text);
            DigestBytes(bytes.data(), bytes.size());
            rtl::WipeString(bytes);
            return;
        }
        case TTextEncoding::teUnicode: {
            TBytes bytes;
            // Reserving the full size keeps the vector from reallocating and leaving unwiped
            // copies of the text behind.
            bytes.reserve(2 * Text.size());
            for (char16_t c : Text) {
                // Low byte first: U+0041 becomes 41 00.
                bytes.push_back(static_cast<Byte>(c));
                bytes.push_back(static_cast<Byte>(c >> 8));
            }
            DigestBytes(bytes.data(), bytes.size());
            BurnMemory(bytes.data(), bytes.size());
            return;
        }
    }
}

void TSimpleHash::DigestAnsiText(const String& Text) {
    rtl::AnsiString bytes = rtl::UnicodeToAnsi(Text);
    DigestBytes(bytes.data(), bytes.size());
    rtl::WipeString(bytes);
}

void TSimpleHash::CopyDigestToStream(TStream& Stream) {
    Stream.WriteBuffer(FOutputValue.Memory(), FOutputValue.Size());
}

void TSimpleHash::CopyDigestToMemory(void* Buffer) {
    // Buffer must have room for the whole digest, 20 bytes for SHA-1.
    if (FOutputValue.Size() > 0) std::memcpy(Buffer, FOutputValue.Memory(), static_cast<std::size_t>(FOutputValue.Size()));
}

}  // namespace crypto
