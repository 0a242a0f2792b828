#pragma once
// A private scratch folder for tests: a fresh folder with a unique name under
// the system temporary folder (mode 0700, made by mkdtemp, so no other test or
// user can have chosen it), removed with everything in it when its owner goes,
// even when a test took the permissions away from something inside.
//
// TTempDir is the plain RAII form; TTempDirTest is a GoogleTest fixture base
// that gives each test its own folder. WriteFile/ReadFile move whole files as
// bytes, for tests that lay out input or inspect output.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace vktest {

namespace detail {

// Gives the owner full rights on every folder below root, so remove_all can
// get in; symbolic links are not followed.
inline void MakeRemovable(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(root, ec))) return;
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) MakeRemovable(it->path());
}

}  // namespace detail

class TTempDir {
public:
    // tag becomes the start of the folder's name, to tell whose folder a
    // leftover was. Raises std::runtime_error when no folder can be made.
    explicit TTempDir(std::string_view tag = "vktest") {
        std::error_code ec;
        std::filesystem::path base = std::filesystem::temp_directory_path(ec);
        if (ec) base = "/tmp";
        std::string pattern = (base / (std::string(tag) + "-XXXXXX")).string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("cannot make a temporary folder " + pattern + ": " + std::strerror(errno));
        FPath = pattern;
    }
    ~TTempDir() {
        std::error_code ec;
        detail::MakeRemovable(FPath);
        std::filesystem::remove_all(FPath, ec);
    }
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;

    const std::filesystem::path& Path() const { return FPath; }
    // A name inside the folder.
    std::filesystem::path operator/(const std::filesystem::path& name) const { return FPath / name; }

private:
    std::filesystem::path FPath;
};

// Each test gets its own folder, removed after the test.
class TTempDirTest : public ::testing::Test {
protected:
    const std::filesystem::path& Dir() const { return FDir.Path(); }
    std::filesystem::path PathOf(const std::filesystem::path& name) const { return FDir / name; }

private:
    TTempDir FDir;
};

// Replaces the file with exactly these bytes; raises std::runtime_error on failure.
inline void WriteFile(const std::filesystem::path& file, const void* data, std::size_t size) {
    std::ofstream f(file, std::ios::binary | std::ios::trunc);
    f.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    f.close();
    if (!f) throw std::runtime_error("cannot write " + file.string());
}
inline void WriteFile(const std::filesystem::path& file, std::string_view bytes) {
    WriteFile(file, bytes.data(), bytes.size());
}
inline void WriteFile(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes) {
    WriteFile(file, bytes.data(), bytes.size());
}

// The whole file as bytes; raises std::runtime_error when it cannot be opened.
inline std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path& file) {
    std::ifstream f(file, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + file.string());
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}
inline std::string ReadFileText(const std::filesystem::path& file) {
    const std::vector<std::uint8_t> bytes = ReadFileBytes(file);
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace vktest
