// The fault fixtures of tests/cosfile/regress/: small PDFs, one per fault
// found in real files, for the reading and the saving side. The corpus
// tests take every PDF there by a glob, so that a fixture added for any
// fault is opened and saved with the rest.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace savetest {

// The folder of the fixtures: SORVIK_REGRESS, else the one beside this
// header's folder in the source tree. The compiler may name this header
// relative to the folder it compiled in, which is the test program's.
inline std::string RegressDir() {
    if (const char* env = std::getenv("SORVIK_REGRESS"); env && *env) return env;
    std::filesystem::path here(__FILE__);
    if (here.is_relative()) {
        std::error_code error;
        const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
        if (!error) here = program.parent_path() / here;
    }
    return (here.parent_path().parent_path() / "regress").lexically_normal().string();
}

// The path of the fixture of that name.
inline std::string RegressPdf(const std::string& name) { return RegressDir() + "/" + name; }

// Every PDF of the folder, by name.
inline std::vector<std::string> RegressPdfs() {
    std::vector<std::string> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(RegressDir(), error))
        if (entry.is_regular_file() && entry.path().extension() == ".pdf") files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace savetest
