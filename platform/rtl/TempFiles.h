#pragma once
// New files under names nobody can predict, and the user's private temporary
// folder that decrypted copies, pasted pictures and the engine's spill files
// live in.
//
// The private folder is <system temporary folder>/vellumkeep-<uid>, where the
// system temporary folder is $TMPDIR (or the other variables the C++ library
// honours), else /tmp. It is made with mode 0700 when missing; an existing one
// is used only when it is a real folder (not a link), owned by the current
// user, with mode exactly 0700 — anything else may be a trap laid by another
// user and is refused, never repaired. Files are created exclusively
// (O_CREAT | O_EXCL, mode 0600) under names carrying 64 bits from the
// operating system's entropy source; the caller removes them when done.

#include <filesystem>
#include <string_view>

#include "platform/rtl/FileHandle.h"

namespace rtl {

// A file created by the routines below: its name and its open (read-write) handle.
struct TCreatedFile {
    std::filesystem::path Path;
    TFileHandle Handle;
};

// Checks, creating it first when missing, that Folder is private as described
// above; raises EFCreateError naming the folder and what is wrong.
void EnsurePrivateFolder(const std::filesystem::path& Folder);

// The private temporary folder (checked on every call, so a folder changed
// underneath the program is noticed). Raises EFCreateError.
std::filesystem::path PrivateTempFolder();
// Where that folder is, without making or checking it (for messages).
std::filesystem::path PrivateTempFolderName();

// A new file Folder/<Prefix><16 hex digits><Suffix>, created exclusively with
// Permissions (set exactly, not masked). Raises EFCreateError.
TCreatedFile CreateUniqueFile(const std::filesystem::path& Folder, std::string_view Prefix,
                              std::string_view Suffix, mode_t Permissions = 0600);

// CreateUniqueFile in PrivateTempFolder(), mode 0600.
TCreatedFile CreatePrivateTempFile(std::string_view Prefix, std::string_view Suffix);

}  // namespace rtl
