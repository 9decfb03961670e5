// Damaged JPEGs that once made the decoder misbehave (each file in
// regress/ is one such input, kept as found): every one must decode through
// the DCTDecode filter to an end, by either reader and stitch mode.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "filters/KEDCT.h"
#include "files/KEIOStm.h"
#include "tests/LibraryFixture.h"

namespace {

std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class DCTDecodeRegression : public LibraryTest {};

TEST_F(DCTDecodeRegression, KeptInputsDecodeToAnEnd) {
    const auto folder = std::filesystem::path(__FILE__).parent_path() / "regress";
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::vector<uint8_t> data = ReadFile(entry.path());
        ASSERT_FALSE(data.empty()) << entry.path();
        ++files;
        for (int32_t unbuffered : {0, 1})
            for (int16_t stitch : {1, -2}) {
                SCOPED_TRACE(entry.path().filename().string());
                KEDCTDecodeParams params{};
                params.StitchMode = stitch;
                params.ColorTransform = 0x3FFF;
                KEStm source = KEStmNewMemoryReader(data.data(), int32_t(data.size()));
                KEStm filter = KEFilterOpenDCTDecode(source, &params, nullptr, unbuffered);
                if (!filter) {
                    KEStmClose(source);
                    continue;
                }
                // The filter leaves its source open (no close option given).
                // Reads end with samples or with the error flag, never
                // running on: a damaged image has few samples to give.
                std::vector<uint8_t> out(1 << 16);
                int64_t total = 0;
                int32_t got = 0;
                while ((got = KEStmRead(out.data(), 1, int32_t(out.size()), filter)) > 0) total += got;
                EXPECT_LT(total, int64_t(1) << 30);
                KEStmClose(filter);
                KEStmClose(source);
            }
    }
    EXPECT_GT(files, 0);
}

}  // namespace
