// Tiny run-length files that declare giant pictures are refused at once, saying how many bytes
// stand for how many pixels, and a chart of which nearly no row is found says how many were:
// in a child process, within a second and without taking memory for the picture.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "imagekit/CxImage.h"
#include "readers/ImageLoader.h"
#include "support/ChartBytes.h"
#include "support/Ozf2Bytes.h"
#include "support/PeakMemory.h"
#include "support/TestData.h"

namespace {

using chartbytes::BuildChart;
using chartbytes::Row;

std::string ChartHeader(uint32_t width, uint32_t height) {
    return "VER/3.0\nBSB/NA=Giant,RA=" + std::to_string(width) + "," + std::to_string(height) +
           "\nRGB/1,255,255,255\nRGB/2,0,0,0\nIFM/1\n";
}

// A chart of `rows` rows of one run each, declaring width x height; with a whole index, the
// entries of the rows that are not there are 0.
std::vector<uint8_t> OneRunRows(uint32_t width, uint32_t height, uint32_t rows, bool wholeIndex = false) {
    std::vector<std::vector<uint8_t>> records;
    for (uint32_t i = 1; i <= rows; ++i) records.push_back(Row(int(i), {{1, width}}, 1));
    std::vector<uint8_t> chart = BuildChart(ChartHeader(width, height), 1, records);
    if (wholeIndex) chart.insert(chart.end() - 4, 4 * size_t(height - rows), 0);
    return chart;
}

// An 8-bit RLE bitmap of width x height: one run of 255 pixels, then the end of the bitmap.
std::vector<uint8_t> RleBitmap(uint32_t width, uint32_t height) {
    using ozf2bytes::Put16;
    using ozf2bytes::Put32;
    std::vector<uint8_t> f = {'B', 'M'};
    const uint32_t pixels = 14 + 40 + 1024;
    Put32(f, pixels + 4);
    Put32(f, 0);
    Put32(f, pixels);
    Put32(f, 40);
    Put32(f, width);
    Put32(f, height);
    Put16(f, 1);
    Put16(f, 8);
    Put32(f, 1);  // RLE8
    Put32(f, 4);
    for (int i = 0; i < 4; ++i) Put32(f, 0);
    for (int i = 0; i < 256; ++i) Put32(f, uint32_t(i) * 0x010101u);
    f.insert(f.end(), {255, 7, 0, 1});
    return f;
}

struct Case {
    const char* name;
    const char* extension;
    std::vector<uint8_t> bytes;
    uint32_t width, height;
    bool tooFewBytes;
    std::string rowsFound;  // a refusal for the rows found; empty: none
};

std::vector<Case> Cases() {
    return {
        {"one row a gigapixel wide", ".kap", OneRunRows(1u << 30, 1, 1), 1u << 30, 1, true, ""},
        {"one row of a 32768-square chart", ".kap", OneRunRows(32768, 32768, 1), 32768, 32768, true, ""},
        {"one run of a 32768-square RLE bitmap", ".bmp", RleBitmap(32768, 32768), 32768, 32768, true, ""},
        {"a chart of 30030 x 20020 with eight rows", ".kap", OneRunRows(30030, 20020, 8), 30030, 20020, true, ""},
        {"a chart with 9 of its 1000 rows", ".kap", OneRunRows(1000, 1000, 9, true), 1000, 1000, false,
         "only 9 of its 1000 rows are found"},
        {"a chart with 10 of its 1000 rows", ".kap", OneRunRows(1000, 1000, 10, true), 1000, 1000, false, ""},
        {"an RLE bitmap of one byte for 10000 pixels", ".bmp", RleBitmap(10820, 1000), 10820, 1000, false, ""},
        {"an RLE bitmap of one byte for 10001 pixels", ".bmp", RleBitmap(10821, 1000), 10821, 1000, true, ""},
    };
}

TEST(TinyGiantFiles, AreRefusedAtOnceWithTheirFiguresAndTheRestLoad) {
    testdata::TempDir dir;
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        const std::string reason = c.tooFewBytes ? std::to_string(c.bytes.size()) + " bytes for " + std::to_string(c.width) +
                                                       " x " + std::to_string(c.height) + " pixels"
                                                 : c.rowsFound;
        const std::string path = (dir / (std::string("case") + c.extension)).string();
        testdata::WriteFile(path, c.bytes);
#ifdef _WIN32
        GTEST_SKIP() << "measures a forked child's peak memory; there is no fork on Windows";
#else
        // The child answers 1 when the load did as expected within a second, else 0.
        const testdata::PeakGrowth growth = testdata::MeasurePeakGrowth([&] {
            const auto start = std::chrono::steady_clock::now();
            CxImage image;
            const Status loaded = LoadImageFile(path, image, nullptr);
            const bool quick = std::chrono::steady_clock::now() - start < std::chrono::seconds(1);
            if (reason.empty()) return int(quick && loaded.ok() && image.GetWidth() == c.width);
            return int(quick && !loaded.ok() && !image.IsValid() &&
                       loaded.Message().find(reason) != std::string::npos);
        });
        ASSERT_TRUE(growth.ran);
        EXPECT_EQ(growth.result, 1) << "wanted " << (reason.empty() ? "a picture" : reason);
        EXPECT_LT(growth.grownMiB, 50);
#endif
    }
}

}  // namespace
