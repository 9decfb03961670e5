// The corpus the benchmarks read: beside the source tree (or
// $SORVIK_CORPUS), with its manifest.
#pragma once

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifndef SORVIK_SOURCE_DIR
#define SORVIK_SOURCE_DIR "."
#endif

inline std::string BenchCorpusDir() {
    const char* env = std::getenv("SORVIK_CORPUS");
    return env && *env ? env : std::string(SORVIK_SOURCE_DIR) + "/../shared/corpus";
}

// A file of the corpus: its full path and the manifest's kinds column.
struct BenchCorpusFile {
    std::string path;
    std::string kinds;
};

// The manifest's files under prefix (e.g. "pdf/real/") that their oracle
// reads cleanly and that are not encrypted.
inline std::vector<BenchCorpusFile> BenchCorpusReadable(const std::string& prefix) {
    std::vector<BenchCorpusFile> files;
    const std::string dir = BenchCorpusDir();
    std::ifstream manifest(dir + "/manifest.tsv");
    std::string line;
    std::getline(manifest, line);
    while (std::getline(manifest, line)) {
        std::vector<std::string> cols;
        std::stringstream split(line);
        std::string col;
        while (std::getline(split, col, '\t')) cols.push_back(col);
        if (cols.size() < 12 || cols[0].rfind(prefix, 0) != 0 || cols[6] != "ok") continue;
        if (cols[4].find("encrypted") != std::string::npos) continue;
        files.push_back({dir + "/" + cols[0], cols[4]});
    }
    return files;
}

