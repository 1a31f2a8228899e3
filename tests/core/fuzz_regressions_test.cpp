// Regressions of fuzz findings (inputs in tests/data/fuzz), and hostile headers: every reader refuses a picture whose pixel memory would pass kMaxPixelBytes,
// before it allocates, and leaves the target alone. Each file declares a picture one row (or one
// tile row) past the bound and is otherwise as small as the reader's checks allow.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <zlib.h>

#include "imagekit/CxImage.h"
#include "readers/BsbReader.h"
#include "readers/MjpReader.h"
#include "readers/Ozf2Reader.h"
#include "support/TestData.h"
#include "tilemap/TileMapReader.h"
#include "tilemap_test_files.h"

namespace {

void PutLittle32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

void AppendBig32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 3; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
}

// 8-bit rows of 65536 bytes: 32768 rows make exactly the bound, 32769 pass it.
constexpr uint32_t kWideRow = 65536;
constexpr uint32_t kRowsPastBound = 32769;
static_assert(uint64_t(kWideRow) * (kRowsPastBound - 1) == kMaxPixelBytes);

// A chart with one short row record that every row index entry points at.
std::vector<uint8_t> Chart(uint32_t width, uint32_t height) {
    const std::string text = "VER/3.0\nBSB/NA=Big,RA=" + std::to_string(width) + "," + std::to_string(height) +
                             "\nRGB/1,255,255,255\nIFM/1\n";
    std::vector<uint8_t> f(text.begin(), text.end());
    f.insert(f.end(), {0x1A, 0x00, 0x01});
    const uint32_t row = uint32_t(f.size());
    // Row 1: colour 1 for 65536 pixels (a count of 65535 in three bytes), end of row.
    f.insert(f.end(), {0x01, 0xC3, 0xFF, 0x7F, 0x00});
    const uint32_t index = uint32_t(f.size());
    for (uint32_t i = 0; i < height; ++i) AppendBig32(f, row);
    AppendBig32(f, index);
    return f;
}

// Tiles of 64 x 64, every one a zlib stream of 4096 bytes.
std::vector<uint8_t> Map(uint32_t across, uint32_t down) {
    const size_t tiles = size_t(across) * down;
    std::vector<uint8_t> tile(compressBound(kOzf2TileBytes));
    const std::vector<uint8_t> pixels(kOzf2TileBytes, 7);
    uLongf length = uLongf(tile.size());
    EXPECT_EQ(compress(tile.data(), &length, pixels.data(), uLong(pixels.size())), Z_OK);
    std::vector<uint8_t> f(tiles * length);
    for (size_t k = 0; k < tiles; ++k) std::memcpy(f.data() + k * length, tile.data(), length);
    const uint32_t level = uint32_t(f.size());
    f.resize(level + 12 + 1024, 0);
    f[level + 8] = uint8_t(across), f[level + 9] = uint8_t(across >> 8);
    f[level + 10] = uint8_t(down), f[level + 11] = uint8_t(down >> 8);
    const size_t table = f.size();
    f.resize(table + 4 * (tiles + 1), 0);
    for (size_t k = 0; k <= tiles; ++k) PutLittle32(f, table + 4 * k, uint32_t(k * length));
    const size_t trailer = f.size();
    f.resize(trailer + 8, 0);
    PutLittle32(f, trailer, level);
    PutLittle32(f, trailer + 4, uint32_t(trailer));
    return f;
}

// A mosaic header without pieces.
std::vector<uint8_t> Mosaic(uint32_t width, uint32_t height) {
    std::vector<uint8_t> f(28, 0);
    std::memcpy(f.data(), "MJP1", 4);
    PutLittle32(f, 8, 28);
    PutLittle32(f, 16, width);
    PutLittle32(f, 20, height);
    return f;
}

// One tile as large as the whole picture; the tile itself is a small valid PNG.
std::vector<uint8_t> TileMap(uint32_t width, uint32_t height) {
    const std::vector<uint8_t> tile = zmt2test::EncodePngDirect(4, 4, std::vector<zmt2test::Rgb>(16));
    return zmt2test::BuildFile(257, width, height, width, height, 1, 1, {tile}, tile);
}

struct BoundCase {
    const char* name;
    const char* extension;
    std::function<bool(CxImage&, const std::string&)> load;
    std::vector<uint8_t> small;  // the same kind of file, of a modest size
    uint32_t smallWidth, smallHeight;
    std::vector<uint8_t> pastBound;
};

TEST(PixelBound, EveryReaderRefusesAPicturePastTheBound) {
    // 65536 x 10923 pixels of 3 bytes pass the bound by 64 KiB.
    static_assert(uint64_t(kWideRow) * 3 * 10923 > kMaxPixelBytes && uint64_t(kWideRow) * 3 * 10922 < kMaxPixelBytes);
    const BoundCase cases[] = {
        {"BSB/KAP chart", ".kap", LoadBsbChart, Chart(kWideRow, 3), kWideRow, 3, Chart(kWideRow, kRowsPastBound)},
        {"OZF2 map", ".ozf2", LoadOzf2, Map(1024, 1), kWideRow, 64, Map(1024, 513)},
        {"MJP mosaic", ".mjp", LoadMjp, Mosaic(kWideRow, 2), kWideRow, 2, Mosaic(kWideRow, 10923)},
        {"ZMT2 mosaic", ".zmt2",
         [](CxImage& image, const std::string& path) { return CTileMapReader(nullptr).ReadMosaic(path, image); },
         TileMap(kWideRow, 3), kWideRow, 3, TileMap(kWideRow, kRowsPastBound)},
    };
    testdata::TempDir dir;
    for (const BoundCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / (std::string("map") + c.extension);
        // The control: the same file of a modest size loads, so the size alone decides below.
        testdata::WriteFile(path, c.small);
        CxImage image;
        ASSERT_TRUE(c.load(image, path.string()));
        EXPECT_EQ(image.GetWidth(), c.smallWidth);
        EXPECT_EQ(image.GetHeight(), c.smallHeight);

        testdata::WriteFile(path, c.pastBound);
        image = testdata::MakePalettePicture(3, 2);
        EXPECT_FALSE(c.load(image, path.string()));
        EXPECT_EQ(image.GetWidth(), 3u) << "the target was touched";
        EXPECT_EQ(image.GetHeight(), 2u);
    }
}

// Found by fuzzing (kap-one-row-at-bound.kap): a chart of one row 2^31 - 1 pixels wide is
// exactly at the bound, and the reader's row buffer as wide as the picture doubled the memory
// to 4 GiB. The same shape at 96 MiB shows whether the chart is decoded without such a buffer:
// in a child process, the peak resident memory must grow by about the picture alone.
TEST(FuzzRegressions, OneWideRowChartNeedsNoSecondRowOfPixels) {
    BsbHeader header;
    ASSERT_TRUE(ReadBsbHeader(testdata::Path("fuzz/kap-one-row-at-bound.kap").string(), header));
    EXPECT_EQ(uint64_t((int64_t(header.width) + 3) / 4 * 4) * uint64_t(header.height), kMaxPixelBytes);

    constexpr uint32_t kWidth = 96u << 20;
    testdata::TempDir dir;
    const auto path = dir / "wide.kap";
    testdata::WriteFile(path, Chart(kWidth, 1));
#ifdef _WIN32
    GTEST_SKIP() << "measures a forked child's peak memory; there is no fork on Windows";
#else
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        rusage before{}, after{};
        ::getrusage(RUSAGE_SELF, &before);
        CxImage image;
        const bool loaded = LoadBsbChart(image, path.string());
        ::getrusage(RUSAGE_SELF, &after);
        const int64_t grownMiB = (int64_t(after.ru_maxrss) - before.ru_maxrss) / 1024;  // ru_maxrss is in KiB
        if (!loaded || image.GetWidth() != kWidth) ::_exit(2);
        ::_exit(grownMiB < 96 + 48 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 2) << "the wide chart did not load";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "loading needed far more memory than the picture";
#endif
}

}  // namespace
