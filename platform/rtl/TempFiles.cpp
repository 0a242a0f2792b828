/*
 * Creates files under random names, by default inside a per-user folder that is checked first. A
 * request for a private file builds the folder's name, makes or checks the folder, then draws
 * names until an exclusive create succeeds. Nothing is cached between calls, so each request
 * repeats the folder checks. Failures on the folder leave through one helper as EFCreateError.
 */
#include "platform/rtl/TempFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/rtl/Hex.h"

namespace rtl {

namespace {

// Error stays 0 when a check on the folder's attributes fails rather than a system call.
[[noreturn]] void Refuse(const std::filesystem::path& Folder, const std::string& Why, int Error = 0) {
    throw EFCreateError("Cannot use the temporary folder \"" + Folder.string() + "\". " + Why, Error);
}

}  // namespace

void EnsurePrivateFolder(const std::filesystem::path& Folder) {
    if (::mkdir(Folder.c_str(), 0700) == 0) {
        // The umask may have taken bits away from what we asked for.
        if (::chmod(Folder.c_str(), 0700) != 0) Refuse(Folder, std::strerror(errno), errno);
    } else if (errno != EEXIST) {
        Refuse(Folder, std::strerror(errno), errno);
    }
    // A folder just made passes through the same checks as one that was already there.
    struct stat st {};
    // lstat describes a link itself; stat would follow it, and the link test below could not
    // succeed.
    if (::lstat(Folder.c_str(), &st) != 0) Refuse(Folder, std::strerror(errno), errno);
    if (S_ISLNK(st.st_mode)) Refuse(Folder, "It is a symbolic link.");
    if (!S_ISDIR(st.st_mode)) Refuse(Folder, "It is not a folder.");
    if (st.st_uid != ::geteuid()) Refuse(Folder, "It belongs to another user.");
    // The mask keeps the setuid, setgid and sticky bits too, so a folder with mode 1700 is
    // refused.
    if ((st.st_mode & 07777) != 0700) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        Refuse(Folder, std::string("Its mode is ") + mode + ", not 0700.");
    }
}

std::filesystem::path PrivateTempFolderName() {
    std::error_code ec;
    std::filesystem::path root = std::filesystem::temp_directory_path(ec);
    if (ec) root = "/tmp";
    return root / ("vellumkeep-" + std::to_string(::geteuid()));
}

std::filesystem::path PrivateTempFolder() {
    const std::filesystem::path folder = PrivateTempFolderName();
    EnsurePrivateFolder(folder);
    return folder;
}

TCreatedFile CreateUniqueFile(const std::filesystem::path& Folder, std::string_view Prefix, std::string_view Suffix,
                              mode_t Permissions) {
    // A clash of 64 random bits means someone is guessing names or the entropy
    // source is broken; a few retries cover the honest case.
    for (int attempt = 0;; ++attempt) {
        std::uint8_t random[8];
        SystemRandomBytes(random, sizeof random);
        const std::filesystem::path path =
            Folder / (std::string(Prefix) + HexEncode(random, sizeof random, THexCase::hcUpper) + std::string(Suffix));
        try {
            return TCreatedFile{path, TFileHandle(path, TFileOpenMode::fomCreateExclusive, Permissions)};
        } catch (const EFCreateError& e) {
            // Only a name clash is retried: attempts 0 to 16 give 17 tries, and the last clash is
            // rethrown like other errors.
            if (e.OsError() != EEXIST || attempt >= 16) throw;
        }
    }
}

TCreatedFile CreatePrivateTempFile(std::string_view Prefix, std::string_view Suffix) {
    return CreateUniqueFile(PrivateTempFolder(), Prefix, Suffix, 0600);
}

}  // namespace rtl
