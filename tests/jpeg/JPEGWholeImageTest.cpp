// Whole-image output in block-delivery mode: a sequential image whose
// components come in separate scans hands every block of its stores to the
// content handler, MCU by MCU, with the coefficients libjpeg reads.
#include <cstdio>
#include <unistd.h>
#include <string>
#include <utility>
#include <vector>

#include <jpeglib.h>

#include "jpeg/include/JPEGDecoder.h"
#include "jpeg/include/VXJPEG.h"
#include "tests/jpeg/JPEGTestSupport.h"

namespace {

using jpegtest::Bytes;
using jpegtest::CodecTest;
using jpegtest::ScriptedSource;
using VXJPEG::Impl::JPEGDecoder;
using VXJPEG::Impl::JPEGStreamReaderCache;

class JPEGWholeImage : public CodecTest {};

struct Collector : VXJPEG::Impl::DefaultDecodeContentHandler {
    std::vector<std::pair<int, std::vector<int16_t>>> blocks;
    void Block(const VXJPEG::Impl::JPEGInt16* block, uint8_t component, int32_t) override {
        blocks.emplace_back(component, std::vector<int16_t>(block, block + 64));
    }
};

// libjpeg's quantised coefficients: [component][block row][block column].
using Coefficients = std::vector<std::vector<std::vector<std::vector<int16_t>>>>;

bool ReadCoefficients(const Bytes& data, Coefficients* out, std::vector<std::pair<int, int>>* factors) {
    jpeg_decompress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&info, TRUE);
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&info);
    out->assign(size_t(info.num_components), {});
    for (int c = 0; c < info.num_components; ++c) {
        const jpeg_component_info& comp = info.comp_info[c];
        factors->emplace_back(comp.h_samp_factor, comp.v_samp_factor);
        for (JDIMENSION row = 0; row < comp.height_in_blocks; ++row) {
            JBLOCKARRAY line = info.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&info), arrays[c], row, 1, FALSE);
            (*out)[size_t(c)].emplace_back();
            for (JDIMENSION col = 0; col < comp.width_in_blocks; ++col)
                (*out)[size_t(c)].back().emplace_back(line[0][col], line[0][col] + 64);
        }
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

TEST_F(JPEGWholeImage, BlockDeliveryHandsOverEveryStoredBlock) {
    if (!jpegtest::HaveCjpeg()) GTEST_SKIP() << "cjpeg is not installed";
    char name[] = "/tmp/sorvik-scans-XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    FILE* f = fdopen(fd, "w");
    std::fputs("1: 0 63 0 0;\n0: 0 63 0 0;\n2: 0 63 0 0;\n", f);
    std::fclose(f);
    const Bytes data = jpegtest::MakeJpeg(75, 35, false, std::string("-sample 2x2 -scans ") + name);
    std::remove(name);
    ASSERT_FALSE(data.empty());
    Coefficients expected;
    std::vector<std::pair<int, int>> factors;
    ASSERT_TRUE(ReadCoefficients(data, &expected, &factors));

    ScriptedSource source{data};
    VXJPEGDecoder* handle = nullptr;
    ASSERT_EQ(0, VXJPEGDecoderCreate(257, 0, nullptr, &handle, source.Reader()));
    auto* decoder = dynamic_cast<JPEGDecoder<JPEGStreamReaderCache>*>(VXJPEGDecoderObject(handle));
    ASSERT_NE(nullptr, decoder);
    Collector collector;
    decoder->SetContentHandler(&collector);
    EXPECT_EQ(0, decoder->ParseMarkers(VXJPEG::Impl::kModeFull | VXJPEG::Impl::kModeBlocks, 1));
    decoder->SetContentHandler(nullptr);
    VXJPEGDecoderDestroy(handle);

    // 75 x 35 with 2 x 2 luma: 5 x 3 MCUs of 4 + 1 + 1 blocks.
    const int mcuCols = 5, mcuRows = 3;
    ASSERT_EQ(size_t(mcuCols * mcuRows * 6), collector.blocks.size());
    size_t next = 0, compared = 0;
    for (int my = 0; my < mcuRows; ++my)
        for (int mx = 0; mx < mcuCols; ++mx)
            for (int c = 0; c < 3; ++c) {
                const int h = factors[size_t(c)].first, v = factors[size_t(c)].second;
                for (int r = 0; r < v; ++r)
                    for (int k = 0; k < h; ++k, ++next) {
                        ASSERT_EQ(c, collector.blocks[next].first);
                        const size_t row = size_t(my * v + r), col = size_t(mx * h + k);
                        if (row >= expected[size_t(c)].size() || col >= expected[size_t(c)][row].size()) continue;
                        EXPECT_EQ(expected[size_t(c)][row][col], collector.blocks[next].second)
                            << "component " << c << " block " << row << "," << col;
                        ++compared;
                    }
            }
    EXPECT_GT(compared, size_t(60));
}

}  // namespace
