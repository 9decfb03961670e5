// The main program of a fuzz target built without libFuzzer: runs every
// file named on the command line, and every file in every folder named
// there, through the target's entry point once; with no arguments, the
// standard input.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

std::vector<uint8_t> ReadAll(FILE* f) {
    std::vector<uint8_t> data;
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) data.insert(data.end(), buffer, buffer + n);
    return data;
}

int RunFile(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return 1;
    }
    const std::vector<uint8_t> data = ReadAll(f);
    std::fclose(f);
    LLVMFuzzerTestOneInput(data.data(), data.size());
    return 0;
}

int RunPath(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        std::fprintf(stderr, "no such file %s\n", path.c_str());
        return 1;
    }
    if (!S_ISDIR(info.st_mode)) return RunFile(path);
    DIR* dir = opendir(path.c_str());
    if (!dir) return 1;
    int failures = 0;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        failures += RunPath(path + "/" + name);
    }
    closedir(dir);
    return failures;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        const std::vector<uint8_t> data = ReadAll(stdin);
        LLVMFuzzerTestOneInput(data.data(), data.size());
        return 0;
    }
    int failures = 0;
    for (int i = 1; i < argc; ++i) failures += RunPath(argv[i]);
    return failures == 0 ? 0 : 1;
}
