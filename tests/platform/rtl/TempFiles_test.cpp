/*
 * Checks how private temporary folders and files are created, mostly by reading back modes, names
 * and refusal messages from the real file system. Tests that depend on the system temporary folder
 * declare a scratch root first and the TMPDIR override second, so the variable is restored before
 * the root object is destroyed. Folder checks are driven both directly, through a helper that
 * turns a refusal into its message, and through the calls that pick the folder themselves.
 */
#include "platform/rtl/TempFiles.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>

#include "tests/common/TempDir.h"

using namespace rtl;
using vktest::TTempDir;
namespace fs = std::filesystem;

namespace {

// Uses lstat, so a symbolic link reports its own mode rather than its target's. The mask drops the
// file type bits; if lstat fails, the zeroed struct gives 0.
mode_t FileModeOf(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
}

// Points the system temporary folder at a scratch folder for one test.
class TTempDirOverride {
public:
    explicit TTempDirOverride(const fs::path& Root) {
        // The old value is copied because setenv may invalidate the pointer getenv returned. An
        // empty optional means the variable was unset, which differs from set but empty.
        if (const char* old = std::getenv("TMPDIR")) FOld = old;
        ::setenv("TMPDIR", Root.c_str(), 1);
    }
    ~TTempDirOverride() {
        if (FOld) ::setenv("TMPDIR", FOld->c_str(), 1);
        else ::unsetenv("TMPDIR");
    }

private:
    std::optional<std::string> FOld;
};

// An empty answer means the folder was accepted. Exceptions of other types pass through and fail
// the test.
std::string RefusalOf(const fs::path& Folder) {
    try {
        EnsurePrivateFolder(Folder);
    } catch (const EFCreateError& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(PrivateTempFolder, IsMadeUnderTheSystemTempFolderWithMode0700) {
    TTempDir root("vk-tmp");
    TTempDirOverride use(root.Path());
    // Under this mask mkdir with 0700 yields 0700 & ~0777 = 0, so the mode must be set explicitly
    // afterwards.
    const mode_t old = ::umask(0777);  // even a hostile umask leaves the folder usable
    const fs::path folder = PrivateTempFolder();
    ::umask(old);
    EXPECT_EQ(folder, root.Path() / ("vellumkeep-" + std::to_string(::geteuid())));
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(FileModeOf(folder), 0700u);
    EXPECT_EQ(PrivateTempFolder(), folder);  // an existing good folder is taken as it is
}

TEST(PrivateTempFolder, RefusesAFolderOthersCouldReachOrReplace) {
    TTempDir root("vk-tmp");
    const fs::path loose = root.Path() / "loose";
    fs::create_directory(loose);
    ::chmod(loose.c_str(), 0755);
    EXPECT_NE(RefusalOf(loose).find("mode is 0755"), std::string::npos) << RefusalOf(loose);
    EXPECT_EQ(FileModeOf(loose), 0755u) << "a refused folder is reported, not repaired";

    const fs::path narrow = root.Path() / "narrow";
    fs::create_directory(narrow);
    ::chmod(narrow.c_str(), 0500);
    EXPECT_NE(RefusalOf(narrow), "");

    const fs::path real = root.Path() / "real";
    fs::create_directory(real);
    ::chmod(real.c_str(), 0700);
    // The target is itself acceptable, so only the link can cause the refusal.
    fs::create_directory_symlink(real, root.Path() / "link");
    EXPECT_NE(RefusalOf(root.Path() / "link").find("symbolic link"), std::string::npos);

    std::ofstream(root.Path() / "file") << "x";
    EXPECT_NE(RefusalOf(root.Path() / "file").find("not a folder"), std::string::npos);

    EXPECT_EQ(RefusalOf(real), "");
    // Another user's folder: only root can make one here.
    if (::geteuid() == 0) {
        // The mode stays 0700, leaving ownership as the only difference from the folder accepted
        // above.
        ASSERT_EQ(::chown(real.c_str(), 12345, 12345), 0);
        EXPECT_NE(RefusalOf(real).find("another user"), std::string::npos);
    }

    // The same checks guard the folder PrivateTempFolder answers.
    TTempDirOverride use(root.Path());
    const fs::path mine = root.Path() / ("vellumkeep-" + std::to_string(::geteuid()));
    fs::create_directory(mine);
    ::chmod(mine.c_str(), 0777);
    EXPECT_THROW(PrivateTempFolder(), EFCreateError);
    EXPECT_THROW(CreatePrivateTempFile("CVX", ".tmp"), EFCreateError);
}

TEST(PrivateTempFile, IsANewPrivateFileWithAnUnguessableName) {
    TTempDir root("vk-tmp");
    TTempDirOverride use(root.Path());
    std::set<fs::path> seen;
    for (int i = 0; i < 20; ++i) {
        TCreatedFile f = CreatePrivateTempFile("CVX", ".tmp");
        EXPECT_EQ(f.Path.parent_path(), PrivateTempFolder());
        const std::string name = f.Path.filename().string();
        EXPECT_EQ(name.rfind("CVX", 0), 0u);
        EXPECT_EQ(f.Path.extension(), ".tmp");
        // Prefix "CVX" is 3, the generated part 16 and ".tmp" 4, so 23 characters.
        EXPECT_EQ(name.size(), 3 + 16 + 4u) << name;
        EXPECT_EQ(FileModeOf(f.Path), 0600u);
        EXPECT_TRUE(f.Handle.IsOpen());
        f.Handle.Write("x", 1);
        EXPECT_EQ(fs::file_size(f.Path), 1u);
        EXPECT_TRUE(seen.insert(f.Path).second) << "names must not repeat";
    }
}

TEST(PrivateTempFile, CreateUniqueFileFailsCleanlyInAMissingFolder) {
    TTempDir root("vk-tmp");
    EXPECT_THROW(CreateUniqueFile(root.Path() / "missing", "a", ".b"), EFCreateError);
    // The failed call must not have created the absent parent either.
    EXPECT_TRUE(fs::is_empty(root.Path()));
}
