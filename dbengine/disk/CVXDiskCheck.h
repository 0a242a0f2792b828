#pragma once
// The check of a whole database file: the head, the free-space and extent
// maps against the head and against each other, the page headers of every
// page in use, the CRC-32 of every encrypted page (when the password is
// given), the page chains (each link inside the file, to a page in use of the
// same type, no page reached from two others, no cycle) and, when the caller
// names the chains' first pages, every page in use reached from one of them.
//
// It only reads. Maintenance and repair use it as well as the tests; a page in
// use that was never written (allocated by a change that did not commit) is
// reported as leaked, which repair may free, not as damage.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "dbengine/disk/CVXFileIO.h"

namespace dbengine {

struct TCVXDiskCheckOptions {
    // Verifies the CRC-32 of encrypted pages when not empty.
    std::string Password;
    // First pages of every chain the database holds; empty skips the search
    // for pages no chain reaches.
    std::vector<std::int32_t> Roots;
};

struct TCVXDiskCheckReport {
    std::vector<std::string> Errors;
    std::vector<std::int32_t> LeakedPages;
    bool Clean() const { return Errors.empty(); }
};

TCVXDiskCheckReport CheckDatabaseFile(ICVXFileSystem& FileSystem, const std::filesystem::path& FileName,
                                      const TCVXDiskCheckOptions& Options = {});

}  // namespace dbengine
