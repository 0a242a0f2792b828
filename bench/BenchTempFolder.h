// A bench's folder for its database files.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

// A fresh folder under the system's temporary folder, named Prefix and six
// random characters, removed with what is left in it when destroyed. Held
// in a function's static, it goes when the program ends, after the engines
// made after it (their files closed first).
struct TBenchTempFolder {
    std::filesystem::path Path;
    explicit TBenchTempFolder(const char* Prefix) {
        std::string pattern = (std::filesystem::temp_directory_path() / (std::string(Prefix) + "XXXXXX")).string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        Path = pattern;
    }
    ~TBenchTempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(Path, ignored);
    }
    TBenchTempFolder(const TBenchTempFolder&) = delete;
    TBenchTempFolder& operator=(const TBenchTempFolder&) = delete;
};
