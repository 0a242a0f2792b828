/*
 * Converts bytes to or from base64 one whole group at a time, writing each result straight to the
 * output stream. Encrypt and Decrypt both run through Take, which calls Emit on each full group;
 * the matching End call emits the remainder. Both directions share one buffer, so end or Reset one
 * before starting the other.
 */
#include "crypto/Base64Converter.h"

#include <algorithm>

#include "crypto/StreamUtils.h"

namespace crypto {

namespace {
// Whole triples encode without padding, so separately converted groups join into one continuous
// text: 300 / 3 * 4 = 400.
constexpr std::int64_t kPlainGroup = 300;  // a multiple of 3
constexpr std::int64_t kTextGroup = 400;   // its base64 length, a multiple of 4
}  // namespace

TBase64Conv::~TBase64Conv() { BurnMemoryStream(&FInBuffer); }

void TBase64Conv::Emit(bool Encoding) {
    // Trims the stream to the held bytes, so a short last group brings no unfilled tail into the
    // conversion.
    FInBuffer.SetSize(FInBufferLen);
    if (Encoding) {
        rtl::AnsiString text = StreamToBase64(FInBuffer);
        FOutStream->WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
        rtl::WipeString(text);
    } else {
        const std::string_view text(reinterpret_cast<const char*>(FInBuffer.Memory()),
                                    static_cast<std::size_t>(FInBufferLen));
        Base64ToStream(text, *FOutStream);
    }
    ZeroFillStream(&FInBuffer);
    FInBufferLen = 0;
}

// Reads Source from its start and carries the remainder between calls: 700 bytes emit two groups
// and hold 100; a following 250 supply the missing 200, emit, and leave 50.
void TBase64Conv::Take(TStream& Source, std::int64_t GroupBytes, bool Encoding) {
    Source.SetPosition(0);
    for (;;) {
        if (FInBufferLen == 0) FInBuffer.SetSize(GroupBytes);
        const std::int64_t room = GroupBytes - FInBufferLen;
        const std::int64_t got = Source.Read(FInBuffer.Memory() + FInBufferLen, room);
        FInBufferLen += std::max<std::int64_t>(got, 0);
        if (FInBufferLen == GroupBytes) Emit(Encoding);
        if (got < room) break;
    }
}

void TBase64Conv::Encrypt(TStream& Plaintext) { Take(Plaintext, kPlainGroup, true); }

void TBase64Conv::End_Encrypt() {
    if (FInBufferLen > 0) Emit(true);
}

void TBase64Conv::Decrypt(TStream& Ciphertext) { Take(Ciphertext, kTextGroup, false); }

void TBase64Conv::End_Decrypt() {
    if (FInBufferLen > 0) Emit(false);
}

void TBase64Conv::Reset() {
    BurnMemoryStream(&FInBuffer);
    FInBufferLen = 0;
}

std::unique_ptr<TSymetricKey> TBase64Converter::GenerateKey(TStream&) { return std::make_unique<TDummyKey>(); }

std::unique_ptr<TSymetricKey> TBase64Converter::LoadKeyFromStream(TStream&) { return std::make_unique<TDummyKey>(); }

std::shared_ptr<IStreamEncryptor> TBase64Converter::Start_Encrypt(TSymetricKey&, TStream& CipherText) {
    return std::make_shared<TBase64Conv>(CipherText);
}

std::shared_ptr<IStreamDecryptor> TBase64Converter::Start_Decrypt(TSymetricKey&, TStream& PlainText) {
    return std::make_shared<TBase64Conv>(PlainText);
}

}  // namespace crypto
