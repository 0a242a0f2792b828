#pragma once
// Helpers shared by the runtime library's tests.

#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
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

// Runs a python3 program (given as its text) and answers what it printed, or
// "<failed>" when python3 did not run it to a clean end.
inline std::string RunPython(const std::string& Program, const std::string& Input = "") {
    TempDir dir("vk-rtl-py");
    std::ofstream(dir.path / "run.py") << Program;
    std::ofstream(dir.path / "in", std::ios::binary) << Input;
    const std::string command =
        "python3 " + (dir.path / "run.py").string() + " < " + (dir.path / "in").string() + " 2>/dev/null";
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return "<failed>";
    std::string out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    return ::pclose(p) == 0 ? out : "<failed>";
}

}  // namespace rtltest
