#pragma once
// Helpers shared by the runtime library's tests.

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace rtltest {

// A fresh folder /tmp/<Tag>-XXXXXX, removed with everything in it at the end
// of the scope, even when a test took its write permission away.
struct TempDir {
    std::filesystem::path path;
    explicit TempDir(const std::string& Tag) {
        std::string tmpl = "/tmp/" + Tag + "-XXXXXX";
        path = ::mkdtemp(tmpl.data());
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::permissions(path, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
};

}  // namespace rtltest
