#pragma once
// The notebook's entry into cryptography: the encrypted file format of notes,
// check files, protected external files and record files, and the encoding of
// the names stored in a notebook.
//
// Encrypted file format (an on-disk format; notebooks written earlier must
// keep opening): an 8-byte nonce N, then the AES-256 encryption of the zlib
// stream (RFC 1950, level 9) of the content, exactly as long as that stream.
// IV = N followed by eight zero bytes. A stream of whole blocks is plain CBC;
// one shorter than a block is 8-bit CFB; otherwise CBC with ciphertext
// stealing (the stream-to-block adapter's). The key is the password's 32
// UTF-16LE bytes when it has exactly 16 units, else SHA-1 of its Windows-1252
// bytes followed by the first 12 bytes of that digest. No header, no MAC: a
// wrong password shows as a zlib failure. A genuine file is therefore at
// least 16 bytes long (8-byte nonce + the 8-byte zlib stream of nothing).
// A character without a Windows-1252 byte becomes '?' in the key derivation
// (stored files depend on it), so two such passwords can share a key: callers
// refuse them at entry (rtl::IsAnsiRepresentable), unless exactly 16 units long.
//
// EncryptNoteStream and DecryptNoteStream never raise: every failure (wrong
// password, damaged or truncated data) answers false. DecryptNoteFile answers
// false for those too, and raises the file error when its source cannot be
// read or its target cannot be written. The caller owns the streams. The
// algorithms are looked up once per process and hold no state. The key of the
// last password used is kept in memory (never written anywhere) until
// another password replaces it, ForgetNoteKeys or the end of the process,
// each of which wipes it; each call makes and wipes its own codec state, so
// calls share nothing but that key (read only) and the nonce generator (both
// lock). Decryption inflates as it decrypts, a mebibyte of the zlib stream
// at most at a time, and wipes what it decrypted when done.
//
// Name encoding: EncodeName shifts every UTF-16 unit by a fixed pseudo-random
// sequence (restarted for every call, so a name always encodes the same way
// and can be found on disk by encoding it) and writes the result with
// EncodeBase64Text. It hides names from a folder listing; it is not
// encryption. Only U+0001..U+00FF survive the round trip: a unit above U+00FF
// decodes 255 code points lower (a surrogate may come back as U+FFFD), so the
// notebook must refuse such names before they reach the disk. The encoded forms
// are an on-disk format and must never change.

#include <filesystem>

#include "platform/rtl/Classes.h"
#include "platform/rtl/SysUtils.h"

namespace crypto {

// Plain's content is replaced by its zlib stream and left at its end; Cipher
// is cleared, filled with the file image and rewound. On false, Cipher holds
// nothing usable and must not be written anywhere.
bool EncryptNoteStream(rtl::TMemoryStream& Plain, rtl::TMemoryStream& Cipher, const rtl::String& Password);
// Plain is cleared, filled with the content and rewound; Cipher is left at its
// end. On false Plain is empty. A file shorter than 16 bytes cannot be
// genuine and fails (it is never read as an empty note).
bool DecryptNoteStream(rtl::TMemoryStream& Cipher, rtl::TMemoryStream& Plain, const rtl::String& Password);
// Decrypts the whole Source file into Target (created or replaced through a
// sibling file and a rename). Target is touched only when decryption
// succeeded; on false or an exception it is exactly as before.
bool DecryptNoteFile(const std::filesystem::path& Source, const std::filesystem::path& Target,
                     const rtl::String& Password);

// Wipes the kept key of the last password (when the session's passwords are
// cleared); the next call derives its key again.
void ForgetNoteKeys();

// zlib failures, "ZLib Error (%d)" with zlib's code.
class EZLibError : public rtl::Exception {
public:
    explicit EZLibError(int Code);
    int Code() const { return FCode; }

private:
    int FCode;
};

// All of Source from position 0 -> one zlib stream (level 9) appended to
// Target at its position. Raises EZLibError.
void CompressToStream(rtl::TStream& Source, rtl::TMemoryStream& Target);
// The bytes of Source after its position, as one complete zlib stream, are
// inflated into Target; Target ends at position 0. A stream that ends early,
// fails its checksum or is followed by further bytes raises EZLibError.
void DecompressToStream(rtl::TStream& Source, rtl::TMemoryStream& Target);
// Stream's whole content -> its zlib stream. Raises on failure.
void CompressInPlace(rtl::TMemoryStream& Stream);
// Stream's whole content -> its decompression; false (Stream unchanged) on failure.
bool DecompressInPlace(rtl::TMemoryStream& Stream);

rtl::String EncodeName(std::u16string_view name);
rtl::String DecodeName(std::u16string_view encoded);

// The shift alone (same length as the input); exposed for the fixed names that
// are stored already encoded and for tests.
rtl::String ScrambleText(std::u16string_view text);
rtl::String UnscrambleText(std::u16string_view text);

}  // namespace crypto
