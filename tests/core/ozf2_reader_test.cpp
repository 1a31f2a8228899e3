/*
 * Tests LoadOzf2, which decodes a grid of compressed 64 x 64 palette tiles into one 8-bit picture.
 * BuildOzf2 makes the files, and individual fields are then patched or tiles replaced to damage
 * them. The fixture's Load writes a file, reads it and keeps the warnings and standard error
 * output for the test to examine; ExpectTilesInPlace checks where the pixels landed. Further tests
 * read from two threads, read while another thread truncates the file, and compare the result with
 * GDAL's where gdal_translate is installed.
 */
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "readers/Ozf2Reader.h"
#include "support/Ozf2Bytes.h"
#include "support/TestData.h"

namespace {

using ozf2bytes::BuildOzf2;
using ozf2bytes::Compress;
using ozf2bytes::Ozf2Layout;
using ozf2bytes::Set32;
using ozf2bytes::TilePixels;
using ozf2bytes::Tiles;

// Tile row i, column j, tile pixel row D (0 = bottom) and column x land at picture column
// j * 64 + x and row i * 64 + 63 - D from the top; the picture may end before the grid does.
void ExpectTilesInPlace(const CxImage& image, int across, int down, int decodedTiles) {
    // Tiles are numbered row by row from the top left. Those from decodedTiles on must be all
    // index 0, which is how a read that stopped early leaves them. In a 100 x 150 picture the
    // third tile row starts 128 rows down, so only its tile pixel rows 63 to 42 are compared and
    // the rest is skipped.
    for (int i = 0; i < down; ++i) {
        for (int j = 0; j < across; ++j) {
            const int k = i * across + j;
            const std::vector<uint8_t> tile = k < decodedTiles ? TilePixels(k) : std::vector<uint8_t>(4096, 0);
            size_t wrong = 0;
            for (int d = 0; d < 64; ++d)
                for (int x = 0; x < 64; ++x) {
                    const int64_t fromTop = i * 64 + 63 - d, column = j * 64 + x;
                    if (fromTop >= image.GetHeight() || column >= image.GetWidth()) continue;
                    // GetPixelIndex counts rows from the bottom, so the distance from the top is
                    // turned round. Mismatches are summed to give one message per tile instead of
                    // up to 4096.
                    wrong += image.GetPixelIndex(column, image.GetHeight() - 1 - fromTop) != tile[d * 64 + x];
                }
            EXPECT_EQ(wrong, 0u) << "tile " << k;
        }
    }
}

class Ozf2ReaderTest : public ::testing::Test {
protected:
    bool Load(const std::vector<uint8_t>& file, CxImage& image) {
        const auto path = m_dir / "map.ozf2";
        testdata::WriteFile(path, file);
        // Emptied on each call, so a test that loads several files compares only the latest
        // warnings.
        m_warnings.clear();
        ::testing::internal::CaptureStderr();
        // The result is held back until the capture has been closed; returning at once would leave
        // standard error redirected and break the next capture.
        const bool ok = LoadOzf2(image, path.string(), &m_warnings).ok();
        m_stderr = ::testing::internal::GetCapturedStderr();
        return ok;
    }
    testdata::TempDir m_dir;
    ReaderWarnings m_warnings;
    std::string m_stderr;
};

struct GridCase {
    // The first pair is the size written into the file and may be zero or larger than the grid;
    // across and down count tiles.
    int width, height, across, down;
    uint32_t paletteTop;
    uint32_t pictureWidth, pictureHeight;  // the map's declared size, or the grid's
};

// The picture is the map's declared size (the first 8 bytes of the level header) where that
// lies within the grid and is not zero, however many tile rows and columns the writer added
// past it. Otherwise the whole grid, with a warning.
TEST_F(Ozf2ReaderTest, TileGridsBecomeOnePicture) {
    const std::vector<GridCase> cases = {
        {128, 64, 2, 1, 0, 128, 64},      // 2 x 1: the first 64 bytes of tile 0 are the left half's bottom row
        {100, 150, 2, 3, 0, 100, 150},    // the last column and row of tiles in part
        {64, 64, 1, 1, 0xFF, 64, 64},     // palette words with a top byte give the same colours
        {300, 70, 5, 2, 0x5A, 300, 70},
        {625, 480, 10, 8, 0, 625, 480},
        {640, 512, 11, 9, 0, 640, 512},   // a tile column and row more than the map needs
        {625, 480, 11, 9, 0, 625, 480},   // an extra tile column and row past the map
        {100, 100, 4, 4, 0, 100, 100},    // two tile rows and columns more than the map needs
        {0, 100, 2, 2, 0, 128, 128},      // a zero width
        {0, 0, 2, 2, 0, 128, 128},
        {129, 64, 2, 1, 0, 128, 64},      // wider than the grid
    };
    for (const GridCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " in " + std::to_string(c.across) +
                     " x " + std::to_string(c.down) + " tiles");
        CxImage image;
        ReaderWarnings warnings;
        const auto path = m_dir / "map.ozf2";
        testdata::WriteFile(path, BuildOzf2(c.width, c.height, c.across, c.down, Tiles(c.across * c.down), c.paletteTop));
        ASSERT_TRUE(LoadOzf2(image, path.string(), &warnings));
        // Both can hold at once, as for 128 x 64 in 2 x 1 tiles. The warning depends on the
        // declared size alone: 129 x 64 in the same grid falls back to 128 x 64 and must be
        // reported, while a picture smaller than its grid is no reason to warn.
        const bool grid = c.pictureWidth == uint32_t(c.across * 64) && c.pictureHeight == uint32_t(c.down * 64);
        const bool declared = c.pictureWidth == uint32_t(c.width) && c.pictureHeight == uint32_t(c.height);
        EXPECT_EQ(warnings, declared ? ReaderWarnings{}
                                     : ReaderWarnings{"the map declares " + std::to_string(c.width) + " x " +
                                                      std::to_string(c.height) + " pixels, which does not fit its grid of " +
                                                      std::to_string(c.across) + " x " + std::to_string(c.down) +
                                                      " tiles; the whole grid is read"});
        // Guards the case table itself: an expected size that is neither the grid's nor the
        // declared one is a mistake in the row.
        EXPECT_TRUE(grid || declared);
        ASSERT_EQ(image.GetWidth(), c.pictureWidth);
        ASSERT_EQ(image.GetHeight(), c.pictureHeight);
        ASSERT_EQ(image.GetBpp(), 8u);
        ExpectTilesInPlace(image, c.across, c.down, c.across * c.down);
        // Entry i is red i, green 255 - i and blue 7 * i modulo 256, so entry 255 is (255, 0,
        // 249). Three different ramps reveal swapped channels.
        for (int i : {0, 1, 128, 255}) {
            const CxPaletteEntry e = image.GetPaletteColor(uint8_t(i));
            EXPECT_EQ((std::vector<int>{e.red, e.green, e.blue}), (std::vector<int>{i, 255 - i, i * 7 & 0xFF}));
        }
    }
    // The bottom row of tile 0 in the 2 x 1 grid, directly.
    CxImage image;
    ASSERT_TRUE(Load(BuildOzf2(128, 64, 2, 1, Tiles(2)), image));
    const std::vector<uint8_t> tile0 = TilePixels(0);
    // Storage row 0 is the bottom row, so the tile's first 64 bytes belong there and its last 64
    // in row 63. Comparing the raw bits does not rely on the index arithmetic in
    // ExpectTilesInPlace.
    EXPECT_TRUE(std::equal(tile0.begin(), tile0.begin() + 64, image.GetBits(0)));
    EXPECT_TRUE(std::equal(tile0.end() - 64, tile0.end(), image.GetBits(63)));
}

struct BadTileCase {
    const char* name;
    std::vector<uint8_t> stream;  // tile 1's bytes as stored
};

TEST_F(Ozf2ReaderTest, ATileOfTheWrongSizeStopsTheRead) {
    std::vector<uint8_t> damaged = Compress(TilePixels(1));
    damaged[damaged.size() / 2] ^= 0xFF;
    damaged[damaged.size() / 2 + 1] ^= 0x55;
    const std::vector<BadTileCase> cases = {
        {"4095 bytes", Compress(TilePixels(1, 4095))},
        {"4097 bytes", Compress(TilePixels(1, 4097))},
        {"cut short", std::vector<uint8_t>(damaged.begin(), damaged.begin() + 20)},
        {"damaged", damaged},
        {"empty", {}},
    };
    for (const BadTileCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Build with good tiles, then put the bad stream in place of tile 1.
        std::vector<std::vector<uint8_t>> tiles = Tiles(4);
        Ozf2Layout layout;
        std::vector<uint8_t> file = BuildOzf2(128, 128, 2, 2, tiles, 0, &layout);
        // The tile table follows 1036 bytes of level header: 8 for the size, 4 for the two tile
        // counts and 256 palette words of 4 bytes. It has one entry more than there are tiles,
        // since tile k runs from entry k to entry k + 1.
        const size_t table = layout.levelHeader + 1036;
        // Reads from the original file, so the offsets stay valid while the rebuilt copy is being
        // patched.
        auto offset = [&](int k) {
            return size_t(file[table + 4 * k]) | size_t(file[table + 4 * k + 1]) << 8 |
                   size_t(file[table + 4 * k + 2]) << 16 | size_t(file[table + 4 * k + 3]) << 24;
        };
        const size_t start = offset(1), end = offset(2);
        std::vector<uint8_t> rebuilt(file.begin(), file.begin() + start);
        rebuilt.insert(rebuilt.end(), c.stream.begin(), c.stream.end());
        rebuilt.insert(rebuilt.end(), file.begin() + end, file.end());
        // What follows tile 1 moves by this amount, negative for a shorter stream. Table entries 2
        // to 4 therefore need a new value and are written at a shifted place, as are the level
        // table's pointer to the header and the trailer's pointer to the level table. Entry 1
        // keeps its value because the tile still starts where it did.
        const int64_t shift = int64_t(c.stream.size()) - int64_t(end - start);
        for (int k = 2; k <= 4; ++k) Set32(rebuilt, table + shift + 4 * k, uint32_t(offset(k) + shift));
        Set32(rebuilt, layout.levelTable + shift, uint32_t(layout.levelHeader + shift));
        Set32(rebuilt, rebuilt.size() - 4, uint32_t(layout.levelTable + shift));

        CxImage image;
        // Unlike the damaged structures tested further down, a bad tile reports failure and still
        // replaces the image, keeping what was decoded before it.
        EXPECT_FALSE(Load(rebuilt, image));
        // Said once, through the warnings the caller shows, and not on standard error.
        EXPECT_EQ(m_warnings, ReaderWarnings{"tile 1 does not decode; the map stops there"});
        EXPECT_EQ(m_stderr, "");
        // The picture stays, with tile 0 decoded and the rest at index 0.
        ASSERT_EQ(image.GetWidth(), 128u);
        ASSERT_EQ(image.GetHeight(), 128u);
        ExpectTilesInPlace(image, 2, 2, 1);
    }
}

TEST_F(Ozf2ReaderTest, ZeroTilesGiveNoPicture) {
    for (auto [across, down] : {std::pair{0, 3}, std::pair{2, 0}, std::pair{0, 0}}) {
        CxImage image = testdata::MakePalettePicture(4, 4);
        EXPECT_FALSE(Load(BuildOzf2(64, 64, across, down, {}), image));
        // The earlier 4 x 4 picture must be gone as well, whereas a file that cannot be read
        // leaves it in place.
        EXPECT_FALSE(image.IsValid());
    }
}

TEST_F(Ozf2ReaderTest, MissingEmptyAndUnreadableFilesFailQuietly) {
    CxImage image = testdata::MakePalettePicture(4, 4);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(LoadOzf2(image, (m_dir / "missing.ozf2").string()));
    EXPECT_FALSE(LoadOzf2(image, m_dir.path().string()));  // a folder
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // Load captures standard error itself and gtest allows only one capture at a time, so the one
    // above must be closed first.
    EXPECT_FALSE(Load({}, image));
    EXPECT_EQ(image.GetWidth(), 4u);
}

TEST_F(Ozf2ReaderTest, HostileFilesFailWithTheTargetUntouched) {
    Ozf2Layout layout;
    // Flat tiles keep the file small for the truncation loop below.
    const std::vector<uint8_t> good =
        BuildOzf2(128, 128, 2, 2, std::vector<std::vector<uint8_t>>(4, std::vector<uint8_t>(4096, 9)), 0, &layout);
    CxImage check;
    // Shows that the base file is sound, so each failure below comes from its patch.
    ASSERT_TRUE(Load(good, check));
    const size_t table = layout.levelHeader + 1036;
    struct Case {
        const char* name;
        size_t at;
        std::vector<uint8_t> bytes;
    };
    auto le32 = [](uint32_t v) { return std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; };
    // The trailer's 4 bytes locate the level table, whose first entry locates the level header. A
    // header 1000 bytes before the end cannot hold its 1036 bytes. Tile counts are signed 16-bit
    // values: FF FF is -1 and 00 80 is -32768, while 32767 x 32767 tiles would need a table of
    // about 4 GB. Entry 2, at table + 8, is both the end of tile 1 and the start of tile 2; entry
    // 4, at table + 16, is the end of the last tile.
    const std::vector<Case> cases = {
        {"level table past the end", good.size() - 4, le32(0xFFFFFFF0u)},
        {"level table in the trailer", good.size() - 4, le32(uint32_t(good.size() - 2))},
        {"level header past the end", layout.levelTable, le32(uint32_t(good.size()))},
        {"level header too close to the end", layout.levelTable, le32(uint32_t(good.size() - 1000))},
        {"negative tiles across", layout.levelHeader + 8, {0xFF, 0xFF}},
        {"negative tiles down", layout.levelHeader + 10, {0x00, 0x80}},
        {"tile table does not fit", layout.levelHeader + 8, {0xFF, 0x7F, 0xFF, 0x7F}},
        {"tile offset past the end", table + 8, le32(uint32_t(good.size() + 1))},
        {"last tile ends past the end", table + 16, le32(0xFFFFFFFFu)},
        {"tile ends before it starts", table + 8, le32(uint32_t(layout.firstTile))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> file = good;
        std::copy(c.bytes.begin(), c.bytes.end(), file.begin() + c.at);
        CxImage image = testdata::MakePalettePicture(4, 4);
        EXPECT_FALSE(Load(file, image));
        EXPECT_EQ(image.GetWidth(), 4u);
        EXPECT_EQ(m_stderr, "");
    }
    // Cut anywhere, the file loses the trailer it ends with.
    const auto path = m_dir / "cut.ozf2";
    // Starts at 1 because the empty file has its own test above.
    for (size_t length = 1; length < good.size(); ++length) {
        testdata::WriteFile(path, std::vector<uint8_t>(good.begin(), good.begin() + length));
        CxImage image = testdata::MakePalettePicture(4, 4);
        EXPECT_FALSE(LoadOzf2(image, path.string())) << length;
        EXPECT_EQ(image.GetWidth(), 4u) << length;
    }
}

TEST_F(Ozf2ReaderTest, TwoReadsMayRunAtOnce) {
    const auto pathA = m_dir / "a.ozf2";
    const auto pathB = m_dir / "b.ozf2";
    // Both files hold the same eight tiles but in 4 x 2 and 2 x 4 grids, so state shared between
    // the reads would show up as a wrong size or misplaced tiles.
    testdata::WriteFile(pathA, BuildOzf2(256, 128, 4, 2, Tiles(8)));
    testdata::WriteFile(pathB, BuildOzf2(128, 256, 2, 4, Tiles(8)));
    CxImage a, b;
    bool okA = true, okB = true;
    std::thread ta([&] {
        for (int i = 0; i < 20 && okA; ++i) okA = LoadOzf2(a, pathA.string()).ok();
    });
    std::thread tb([&] {
        for (int i = 0; i < 20 && okB; ++i) okB = LoadOzf2(b, pathB.string()).ok();
    });
    // Joining before any ASSERT matters: an early return would destroy a running std::thread and
    // end the program. It also makes the flags and pictures readable here without a lock.
    ta.join();
    tb.join();
    ASSERT_TRUE(okA);
    ASSERT_TRUE(okB);
    ExpectTilesInPlace(a, 4, 2, 8);
    ExpectTilesInPlace(b, 2, 4, 8);
}

// Another program cutting the file down while it is read: every read either gives the whole
// picture or fails; none may fault on bytes that are gone (a mapped file would).
TEST_F(Ozf2ReaderTest, AFileShortenedWhileItIsReadFailsCleanly) {
    const auto path = m_dir / "map.ozf2";
    const std::vector<uint8_t> file = BuildOzf2(1024, 1024, 16, 16, Tiles(256));
    testdata::WriteFile(path, file);
    std::atomic<bool> done{false};
    std::thread cutter([&] {
        // Each round ends by writing the full file again, so whenever the loop stops the file on
        // disk is whole.
        while (!done) {
            std::filesystem::resize_file(path, file.size() / 3);
            std::filesystem::resize_file(path, 0);
            testdata::WriteFile(path, file);
        }
    });
    int loaded = 0;
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 200; ++i) {
        CxImage image;
        // Failure is an accepted outcome here, since the file may be cut at that moment. No ASSERT
        // is used in this loop, so the thread is always joined.
        if (LoadOzf2(image, path.string()) && image.IsValid()) {
            ++loaded;
            // A full comparison covers 1024 x 1024 pixels, so only every twentieth round is
            // checked, and only if its read succeeded.
            if (i % 20 == 0) ExpectTilesInPlace(image, 16, 16, 256);
        }
    }
    ::testing::internal::GetCapturedStderr();
    done = true;
    cutter.join();
    // The file is whole again: the read gives the picture.
    CxImage image;
    ASSERT_TRUE(LoadOzf2(image, path.string()));
    ExpectTilesInPlace(image, 16, 16, 256);
    // How many reads succeed depends on timing, so the number is recorded and not tested.
    RecordProperty("loaded_while_cut", loaded);
}

// ---- Against GDAL, which reads the same files and gives width x height ----

bool ReadPalettePng(const std::string& path, uint32_t& width, uint32_t& height, std::vector<png_color>& palette,
                    std::vector<uint8_t>& indices) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    bool ok = false;
    // With no error handlers of its own, libpng reports an error by jumping back here with a
    // nonzero value. The block is then skipped, ok stays false and the cleanup below still runs.
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, f);
        // Packing spreads indices of 1, 2 or 4 bits to one byte each, which makes copying width
        // bytes per row below correct.
        png_read_png(png, info, PNG_TRANSFORM_PACKING, nullptr);
        if (png_get_color_type(png, info) == PNG_COLOR_TYPE_PALETTE) {
            width = png_get_image_width(png, info);
            height = png_get_image_height(png, info);
            png_colorp colours = nullptr;
            int count = 0;
            png_get_PLTE(png, info, &colours, &count);
            // The palette and the rows belong to libpng's structures and vanish when these are
            // destroyed, so both are copied out first.
            palette.assign(colours, colours + count);
            png_bytepp rows = png_get_rows(png, info);
            indices.clear();
            for (uint32_t y = 0; y < height; ++y) indices.insert(indices.end(), rows[y], rows[y] + width);
            ok = true;
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return ok;
}

TEST(Ozf2AgainstGdal, SamePixelsAndPalette) {
    if (std::system("command -v gdal_translate >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "gdal_translate not installed (package gdal-bin): cross-check skipped";
    // These cases all declare a size that fits the grid; the fallback to the whole grid is left
    // out because the sizes below are compared with the declared ones.
    for (const GridCase& c : {GridCase{128, 64, 2, 1, 0, 128, 64}, GridCase{100, 150, 2, 3, 0x33, 100, 150},
                              GridCase{640, 512, 11, 9, 0, 640, 512}, GridCase{625, 480, 11, 9, 0, 625, 480}}) {
        SCOPED_TRACE(std::to_string(c.across) + " x " + std::to_string(c.down));
        testdata::TempDir dir;
        const auto map = dir / "map.ozf2";
        const auto png = dir / "map.png";
        testdata::WriteFile(map, BuildOzf2(c.width, c.height, c.across, c.down, Tiles(c.across * c.down), c.paletteTop));
        const std::string command = "gdal_translate -q -of PNG '" + map.string() + "' '" + png.string() + "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0);
        uint32_t width = 0, height = 0;
        std::vector<png_color> palette;
        std::vector<uint8_t> indices;
        ASSERT_TRUE(ReadPalettePng(png.string(), width, height, palette, indices));
        ASSERT_EQ(width, uint32_t(c.width));
        ASSERT_EQ(height, uint32_t(c.height));

        CxImage image;
        ASSERT_TRUE(LoadOzf2(image, map.string()));
        ASSERT_EQ(image.GetWidth(), width);
        ASSERT_EQ(image.GetHeight(), height);
        // Must stop the test on a mismatch, as the loop below indexes all 256 entries.
        ASSERT_EQ(palette.size(), 256u);
        for (int i = 0; i < 256; ++i) {
            const CxPaletteEntry e = image.GetPaletteColor(uint8_t(i));
            EXPECT_EQ((std::vector<int>{e.red, e.green, e.blue}),
                      (std::vector<int>{palette[i].red, palette[i].green, palette[i].blue}));
        }
        size_t wrong = 0;
        // PNG rows run from the top and the picture's from the bottom, so y is turned round on one
        // side only.
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x)
                wrong += image.GetPixelIndex(x, image.GetHeight() - 1 - y) != indices[size_t(y) * width + x];
        EXPECT_EQ(wrong, 0u);
    }
}

}  // namespace
