#pragma once
// Widget tests need one QApplication for the whole binary; gtest_main does not
// make one, so each widget test asks for it first. CTest runs us offscreen.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

inline void EnsureApp() {
    if (QApplication::instance()) return;
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "test_platform_gui";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

// A private folder for one test, removed with the object.
class TTempDir {
public:
    TTempDir() {
        char tmpl[] = "/tmp/vkgui-XXXXXX";
        const char* p = mkdtemp(tmpl);
        if (p) FPath = p;
    }
    ~TTempDir() {
        std::error_code ec;
        if (!FPath.empty()) std::filesystem::remove_all(FPath, ec);
    }
    const std::filesystem::path& Path() const { return FPath; }

private:
    std::filesystem::path FPath;
};

// Runs a shell command and returns its standard output; exit status in *status.
inline std::string RunCommand(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) {
        if (status) *status = -1;
        return out;
    }
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int rc = pclose(p);
    if (status) *status = rc;
    return out;
}
