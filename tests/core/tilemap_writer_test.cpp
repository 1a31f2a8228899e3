// The tiled map writer: file layout, tile contents checked with independent decoders,
// progress, and the temporary-file/backup replacement on success, failure and abort.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "colour/NeuQuant.h"
#include "support/InjectedFault.h"
#include "support/TestData.h"
#include "support/TileFormats.h"
#include "tilemap/TileMapWriter.h"
#include "tilemap_test_files.h"

using namespace zmt2test;
namespace fs = std::filesystem;

namespace {

// Stands in for a user interface: it keeps each report in arrival order, and through onReport it
// lets a test act from inside the write, at an exact point of the work.
class RecordingSink : public ProgressSink {
public:
    std::vector<std::pair<int, int>> reports;
    // Called after each report is recorded; may call Abort on the writer.
    std::function<void(int, int)> onReport;
    // The report is stored before the callback runs, so the report that triggers an abort is
    // itself in the list. The abort test counts on this when it expects exactly 8 tile reports.
    void OnProgress(int step, int percent) override {
        reports.emplace_back(step, percent);
        if (onReport) onReport(step, percent);
    }
};

// Bit n of mask asks for record n of the level table, so 4 asks for the quarter-size level in
// record 2. Record 0, the full picture, is written whatever bit 0 says.
EncodingOptions Settings(uint32_t encoder, uint32_t depth, uint32_t tileW, uint32_t tileH, uint32_t mask) {
    EncodingOptions s;
    s.EncoderCode = encoder;
    s.ColorDepth = depth;
    s.FrameSizeX = tileW;
    s.FrameSizeY = tileH;
    s.ZoomLevelsMask = mask;
    s.MiniFrameSizeX = s.MiniFrameSizeY = 48;  // small previews keep the tests quick
    return s;
}

// Depths other than 24 and 8 give a 1-bit picture, which ignores seed. Its two colours are neither
// black nor white, so a palette lost or replaced on the way shows up in the decoded tiles.
CxImage MakePicture(uint32_t bpp, uint32_t w, uint32_t h, uint32_t seed = 1) {
    if (bpp == 24) return testdata::MakeColourPicture(w, h, seed);
    if (bpp == 8) return testdata::MakePalettePicture(w, h, seed);
    CxImage p;
    p.Create(w, h, 1);
    p.SetPaletteColor(0, 20, 40, 60);
    p.SetPaletteColor(1, 250, 240, 230);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) p.SetPixelIndex(x, y, uint8_t(((x / 3) ^ (y / 2)) & 1));
    // The blocks are 3 pixels wide and 2 high: (3, 0) gives 1 ^ 0 = 1, while (3, 2) gives 1 ^ 1 =
    // 0.
    return p;
}

// Colour of picture pixel (x, y) counted from the top.
Rgb SourceAt(const CxImage& p, uint32_t x, uint32_t y) {
    // CxImage counts rows from the bottom, whereas tiles and the decoded pictures are compared
    // from the top. In a picture 100 high, y = 0 therefore reads row 99.
    const CxPaletteEntry c = p.GetPixelColor(x, p.GetHeight() - 1 - y);
    return Rgb{c.red, c.green, c.blue};
}

// The expected fill beyond the picture's edge for palette pictures: pure white may be missing from
// the palette, so the colour compared is that of the entry GetNearestIndex picks for it.
Rgb NearestToWhite(const CxImage& p) {
    const CxPaletteEntry c = p.GetPaletteColor(p.GetNearestIndex(CxPaletteEntry{255, 255, 255, 0}));
    return Rgb{c.red, c.green, c.blue};
}

// TIFF has no independent decoder here and falls to the default, so TIFF cases belong in the
// layout and resolution tests and not in those that compare pixels.
Decoded DecodeTile(uint32_t encoder, const std::vector<uint8_t>& bytes) {
    switch (encoder) {
        case EncoderGif: return DecodeGifDirect(bytes);
        case EncoderJpeg: return DecodeJpegDirect(bytes);
        case EncoderPng: return DecodePngDirect(bytes);
        case EncoderBmp: return DecodeBmpDirect(bytes);
        default: return Decoded{};
    }
}

// The range is not checked, so at + n must not pass the end of b. Callers take both values from
// index entries or compare the file size first.
std::vector<uint8_t> Slice(const std::vector<uint8_t>& b, size_t at, size_t n) {
    return std::vector<uint8_t>(b.begin() + at, b.begin() + at + n);
}

// The range is half open: from is tested, to is not. AllZero(f, 96, 100) looks at the four bytes
// 96 to 99.
bool AllZero(const std::vector<uint8_t>& b, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i)
        if (b[i] != 0) return false;
    return true;
}

// Checks everything a reader relies on in the layout: header, level table, index tables,
// bodies packed in entry order, no gaps and no trailer. Returns the records in use.
std::vector<std::pair<int, Level>> CheckLayout(const std::vector<uint8_t>& f, uint32_t width, uint32_t height) {
    std::vector<std::pair<int, Level>> used;
    // A header of 444 bytes and 16 level records of 40 bytes make 444 + 640 = 1084, the smallest
    // size at which the fixed part can be read. The early return keeps the reads below inside the
    // vector, since EXPECT alone does not stop the function.
    EXPECT_GE(f.size(), 1084u);
    if (f.size() < 1084) return used;
    EXPECT_EQ(std::string(f.begin(), f.begin() + 4), "OVGM");
    EXPECT_EQ(U32(f, 4), 257u);
    EXPECT_EQ(U32(f, 8), 444u);
    EXPECT_EQ(U32(f, 48), width);
    EXPECT_EQ(U32(f, 52), height);
    EXPECT_EQ(U32(f, 56), 444u);
    EXPECT_EQ(U32(f, 60), 16u);
    // Bytes 64 to 95 hold eight values of at most 32767 and byte 100 starts their sum. The largest
    // sum is 8 * 32767 = 262136, so the addition cannot overflow.
    uint32_t sum = 0;
    for (int i = 0; i < 8; ++i) {
        EXPECT_LE(U32(f, 64 + 4 * i), 32767u);
        sum += U32(f, 64 + 4 * i);
    }
    EXPECT_EQ(U32(f, 100), sum);
    EXPECT_TRUE(AllZero(f, 96, 100));
    EXPECT_TRUE(AllZero(f, 104, 444));
    // Record 0 starts at 444, so this compares its bytes 4 to 39 with the copy at 12 to 47. The
    // record's first four bytes are not part of the copy.
    EXPECT_EQ(Slice(f, 12, 36), Slice(f, 448, 36)) << "header copy of record 0";

    // The walk below follows the file from front to back. expectedIndex is where the next level's
    // index table must start, and end is where the last tile seen stops.
    uint64_t expectedIndex = 0;
    uint64_t end = 0;
    for (int i = 0; i < 16; ++i) {
        const Level l = Record(f, i);
        // A zero zoom marks an unused slot, which must be zero throughout. Records keep the slot
        // of their zoom level and are not moved together, so mask 4 fills slots 0 and 2 and leaves
        // 1 empty.
        if (l.zoom == 0) {
            EXPECT_TRUE(AllZero(f, 444 + 40 * i, 484 + 40 * i)) << "record " << i;
            continue;
        }
        EXPECT_LT(i, 7);
        // The zoom is in ten-thousandths of the full size: a picture 4000 wide is 4000 * 2500 /
        // 10000 = 1000 wide in slot 2 and 40 wide in slot 6.
        static const uint32_t zooms[] = {10000, 5000, 2500, 1000, 500, 200, 100};
        EXPECT_EQ(l.zoom, zooms[i]);
        used.emplace_back(i, l);
        // Entry 0 of each level points to the one preview, stored once right after the level
        // table. Its offset is 1084 even when its length is 0.
        const Entry e0 = IndexEntryOf(f, l, 0);
        EXPECT_EQ(e0.offset, 1084u);
        // Only the first level's table follows the preview. For later levels expectedIndex already
        // holds the end of the previous level's last tile.
        if (used.size() == 1) {
            expectedIndex = 1084 + uint64_t(e0.length);
        }
        EXPECT_EQ(l.indexOffset, expectedIndex) << "record " << i;
        EXPECT_EQ(l.firstTileEntry, 16u);
        // The first 16 entries are set aside, entry 0 for the preview and 1 to 15 as zeros, and
        // the tiles follow. A level of 2 x 2 tiles has 4 + 16 = 20 entries and an index table of
        // 20 * 8 = 160 bytes.
        EXPECT_EQ(l.entryCount, l.tilesAcross * l.tilesDown + 16);
        EXPECT_EQ(l.prefixOffset, uint64_t(l.indexOffset) + 8ull * l.entryCount);
        // The preview's length must be the same in each level as in the first one in use, so a
        // reader can find the preview from whichever level it opens.
        EXPECT_EQ(IndexEntryOf(f, l, 0).length, IndexEntryOf(f, Record(f, used.front().first), 0).length);
        for (uint32_t e = 1; e < 16; ++e) {
            EXPECT_EQ(IndexEntryOf(f, l, e).offset, 0u);
            EXPECT_EQ(IndexEntryOf(f, l, e).length, 0u);
        }
        // Tile bodies begin after the bytes the level's tiles share. Each body must then start
        // exactly where the one before it stopped, which rules out gaps, overlaps and a changed
        // order.
        uint64_t next = uint64_t(l.prefixOffset) + l.prefixLength;
        for (uint32_t e = 16; e < l.entryCount; ++e) {
            const Entry t = IndexEntryOf(f, l, e);
            EXPECT_EQ(t.offset, next) << "record " << i << " entry " << e;
            EXPECT_GT(t.length, 0u);
            next = uint64_t(t.offset) + t.length;
        }
        expectedIndex = next;
        end = next;
    }
    // This also fails when no record is in use, because end is then still 0 while the file has at
    // least 1084 bytes.
    EXPECT_EQ(end, f.size()) << "the file ends with the last tile";
    return used;
}

// One row of the layout test. The levels list names only the records that must be in use, in slot
// order, and prefixLength is expected of each of them.
struct LayoutCase {
    const char* name;
    uint32_t bpp, width, height;
    uint32_t encoder, depth, tileW, tileH, mask;
    uint32_t prefixLength;
    std::vector<std::array<uint32_t, 3>> levels;  // position, tilesAcross, tilesDown
};

// GoogleTest builds a new fixture for each test, so tests do not see each other's files, but the
// cases looped over inside one test share out. dir must stay declared before out, whose
// initialiser uses it.
class WriterTest : public ::testing::Test {
protected:
    testdata::TempDir dir;
    fs::path out = dir / "map.zmt2";
    // True when the file was written.
    bool Write(CxImage& picture, const EncodingOptions& s, ProgressSink* sink = nullptr) {
        // Each call gets a new writer, so no palette or abort request carries over. The picture is
        // passed on by reference and is reduced in place, so a caller that compares pixels
        // afterwards needs a copy made before the call.
        CTileMapWriter writer(s, sink);
        return writer.Write(picture, out.string()).done();
    }
};

TEST_F(WriterTest, LayoutOfLevelsIndexTablesAndHeader) {
    // Tiles one pixel wide make tilesAcross equal the level's width in pixels, which shows the
    // rounding directly: 31 * 0.25 = 7.75 gives 7, and 7 * 0.4 = 2.8 gives 2. Sizes are cut down
    // but never below 1. Mask 253 has bit 1 clear, so slot 1 stays empty, and its bit 7 has no
    // level.
    const std::vector<LayoutCase> cases = {
        {"one tile", 24, 160, 160, EncoderPng, ColorDepth24, 160, 160, 0, 0, {{0, 1, 1}}},
        {"one column over", 24, 161, 160, EncoderPng, ColorDepth24, 160, 160, 0, 0, {{0, 2, 1}}},
        {"mask 4", 24, 300, 200, EncoderPng, ColorDepth24, 160, 160, 4, 0, {{0, 2, 2}, {2, 1, 1}}},
        {"mask 253, widths 4000 1000 400 200 80 40", 24, 4000, 100, EncoderBmp, ColorDepth24, 1, 100, 253, 0,
         {{0, 4000, 1}, {2, 1000, 1}, {3, 400, 1}, {4, 200, 1}, {5, 80, 1}, {6, 40, 1}}},
        {"mask 255 (bit 0 ignored)", 24, 400, 100, EncoderBmp, ColorDepth24, 1, 100, 255, 0,
         {{0, 400, 1}, {1, 200, 1}, {2, 100, 1}, {3, 40, 1}, {4, 20, 1}, {5, 8, 1}, {6, 4, 1}}},
        // 31 -> 7 -> 2: from the previous stored level, not 3 as from the full picture.
        {"each level from the previous one", 24, 31, 40, EncoderBmp, ColorDepth24, 1, 40, 12, 0,
         {{0, 31, 1}, {2, 7, 1}, {3, 2, 1}}},
        {"1x1 stays 1x1", 24, 1, 1, EncoderPng, ColorDepth24, 160, 160, 253, 0,
         {{0, 1, 1}, {2, 1, 1}, {3, 1, 1}, {4, 1, 1}, {5, 1, 1}, {6, 1, 1}}},
        {"jpeg shares nothing", 24, 300, 200, EncoderJpeg, ColorDepth8, 100, 100, 0, 0, {{0, 3, 2}}},
        {"gif from 8-bit", 8, 300, 200, EncoderGif, ColorDepth24, 100, 100, 2, 784, {{0, 3, 2}, {1, 2, 1}}},
        {"png 8bpp from 8-bit", 8, 300, 200, EncoderPng, ColorDepth8, 100, 100, 0, 832, {{0, 3, 2}}},
        {"png 24bpp from 8-bit", 8, 300, 200, EncoderPng, ColorDepth24, 100, 100, 0, 0, {{0, 3, 2}}},
        {"bmp 8bpp", 8, 300, 200, EncoderBmp, ColorDepth8, 100, 100, 0, 0, {{0, 3, 2}}},
        {"tiff 8bpp", 8, 300, 200, EncoderTiff, ColorDepth8, 100, 100, 0, 0, {{0, 3, 2}}},
        {"tiff 24bpp", 24, 300, 200, EncoderTiff, ColorDepth24, 100, 100, 0, 0, {{0, 3, 2}}},
        {"no preview: 1300 x 1", 24, 1300, 1, EncoderPng, ColorDepth24, 160, 160, 0, 0, {{0, 9, 1}}},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        CxImage picture = MakePicture(c.bpp, c.width, c.height);
        ASSERT_TRUE(Write(picture, Settings(c.encoder, c.depth, c.tileW, c.tileH, c.mask)));
        const std::vector<uint8_t> f = testdata::ReadFile(out);
        const auto used = CheckLayout(f, c.width, c.height);
        // The count is asserted because the loop below indexes c.levels by the position in used.
        ASSERT_EQ(used.size(), c.levels.size());
        for (size_t i = 0; i < used.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(uint32_t(used[i].first), c.levels[i][0]);
            EXPECT_EQ(used[i].second.tilesAcross, c.levels[i][1]);
            EXPECT_EQ(used[i].second.tilesDown, c.levels[i][2]);
            EXPECT_EQ(used[i].second.tileWidth, c.tileW);
            EXPECT_EQ(used[i].second.tileHeight, c.tileH);
            EXPECT_EQ(used[i].second.prefixLength, c.prefixLength);
        }
        const Level first = Record(f, 0);
        // The case is picked by the start of its name, so renaming it changes what is checked.
        // Scaled into the 48-pixel box, a height of 1 becomes 48 / 1300, which cuts down to 0:
        // there is no preview, and the first index table moves up to 1084.
        if (std::string(c.name).starts_with("no preview")) {
            EXPECT_EQ(IndexEntryOf(f, first, 0).length, 0u);
            EXPECT_EQ(first.indexOffset, 1084u);
        } else {
            EXPECT_GT(IndexEntryOf(f, first, 0).length, 0u);
        }
        if (c.prefixLength == 0) {  // the first body starts right after the index table
            EXPECT_EQ(IndexEntryOf(f, first, 16).offset, first.indexOffset + 8 * first.entryCount);
        }
    }
}

// The smaller of the two box ratios scales both sides, and fractions are dropped. For 300 x 200 in
// 640 x 640 the ratio is 640 / 300 = 2.133, so the height is 426.67, cut to 426. For 200 x 300 in
// 640 x 480 the height decides: 1.6 gives 320 x 480.
TEST_F(WriterTest, PreviewFitsTheBoxWithSinglePrecisionScale) {
    struct Case {
        uint32_t width, height, boxW, boxH, previewW, previewH;
    } cases[] = {
        {1000, 1000, 640, 640, 639, 639},  // 0.64f is a little below 0.64
        {300, 200, 640, 640, 640, 426},    // enlarged to the box
        {200, 300, 640, 480, 320, 480},
        {640, 640, 640, 640, 640, 640},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        CxImage picture = MakePicture(24, c.width, c.height);
        EncodingOptions s = Settings(EncoderPng, ColorDepth24, 256, 256, 0);
        s.MiniFrameSizeX = c.boxW;
        s.MiniFrameSizeY = c.boxH;
        ASSERT_TRUE(Write(picture, s));
        const std::vector<uint8_t> f = testdata::ReadFile(out);
        // The preview is a complete picture in the tile format, so it is cut out by its index
        // entry and decoded with nothing put in front of it.
        const Entry e = IndexEntryOf(f, Record(f, 0), 0);
        const Decoded preview = DecodePngDirect(Slice(f, e.offset, e.length));
        ASSERT_TRUE(preview.ok);
        EXPECT_EQ(preview.width, c.previewW);
        EXPECT_EQ(preview.height, c.previewH);
    }
}

// lossless chooses between an exact pixel comparison and a limit on the average error. The PNG
// colour types used are 2 for true colour and 3 for a palette.
struct ContentCase {
    const char* name;
    uint32_t bpp, encoder, depth;
    bool lossless;
    int pngColourType;  // -1: not a PNG
};

// Every tile of every level decodes to a full tile; on the first level it matches the
// source inside the picture and is white (or the entry nearest to white) beyond it.
TEST_F(WriterTest, TilesDecodeIndependentlyAndRebuildTheSource) {
    const ContentCase cases[] = {
        {"gif from 8-bit", 8, EncoderGif, ColorDepth24, true, -1},
        {"png 8bpp from 8-bit", 8, EncoderPng, ColorDepth8, true, 3},
        {"png 24bpp from 8-bit stays 8-bit", 8, EncoderPng, ColorDepth24, true, 3},
        {"png 24bpp", 24, EncoderPng, ColorDepth24, true, 2},
        {"png 8bpp from 1-bit", 1, EncoderPng, ColorDepth8, true, 3},
        {"bmp 24bpp", 24, EncoderBmp, ColorDepth24, true, -1},
        {"bmp 8bpp from 8-bit", 8, EncoderBmp, ColorDepth8, true, -1},
        {"jpeg from 8-bit", 8, EncoderJpeg, ColorDepth8, false, -1},
        {"jpeg 24", 24, EncoderJpeg, ColorDepth24, false, -1},
    };
    // The sizes leave partly filled tiles on both edges. There are 3 x 3 tiles: the last column
    // holds 170 - 128 = 42 picture columns and the last row 100 - 96 = 4 picture rows, and the
    // rest is fill.
    const uint32_t width = 170, height = 100, tileW = 64, tileH = 48;
    for (const ContentCase& c : cases) {
        SCOPED_TRACE(c.name);
        CxImage picture = MakePicture(c.bpp, width, height);
        // The copy is needed because Write reduces the picture in place. A 1-bit copy is raised to
        // 8 bits as well, so that its colours and its nearest-to-white entry are looked up in the
        // widened palette.
        CxImage source = picture;
        if (source.GetBpp() < 8) source.IncreaseBpp(8);
        // Palette tiles can only be filled with a colour they have. For the 1-bit picture that is
        // (250, 240, 230), because the entries added by widening are black.
        const Rgb fill = source.GetBpp() == 8 ? NearestToWhite(source) : Rgb{255, 255, 255};
        // Mask 2 adds the half-size level in slot 1, so resampled tiles are decoded too.
        ASSERT_TRUE(Write(picture, Settings(c.encoder, c.depth, tileW, tileH, 2)));
        const std::vector<uint8_t> f = testdata::ReadFile(out);
        const auto used = CheckLayout(f, width, height);
        ASSERT_EQ(used.size(), 2u);
        for (const auto& [position, level] : used) {
            for (uint32_t r = 0; r < level.tilesDown; ++r) {
                for (uint32_t col = 0; col < level.tilesAcross; ++col) {
                    SCOPED_TRACE(testing::Message() << "level " << position << " tile " << r << "," << col);
                    const Decoded tile = DecodeTile(c.encoder, TileBytes(f, level, r, col));
                    ASSERT_TRUE(tile.ok);
                    ASSERT_EQ(tile.width, tileW);
                    ASSERT_EQ(tile.height, tileH);
                    if (c.pngColourType >= 0) {
                        EXPECT_EQ(tile.colourType, c.pngColourType);
                    }
                    if (c.encoder == EncoderJpeg) {
                        // JPEG tiles have three components even when the source is a palette
                        // picture.
                        EXPECT_EQ(tile.components, 3);
                    }
                    if (c.bpp == 1 && c.pngColourType == 3) {
                        // Widening from 1 to 8 bits must keep the two source colours in front and
                        // leave the other 254 entries zero. The size is asserted first so that the
                        // indexing below stays in range.
                        ASSERT_EQ(tile.palette.size(), 256u);
                        EXPECT_EQ(tile.palette[0], (Rgb{20, 40, 60}));
                        EXPECT_EQ(tile.palette[1], (Rgb{250, 240, 230}));
                        for (size_t i = 2; i < 256; ++i) EXPECT_EQ(tile.palette[i], Rgb{}) << i;
                    }
                    // Pixels of a reduced level are resampled and have no single source pixel to
                    // match, so there only decoding, size and format are checked.
                    if (position != 0) continue;
                    long error = 0, count = 0;
                    for (uint32_t y = 0; y < tileH; ++y) {
                        for (uint32_t x = 0; x < tileW; ++x) {
                            const uint32_t sx = col * tileW + x, sy = r * tileH + y;
                            // The tile position is turned back into a picture position. In column
                            // 2, x = 41 gives 169, the last picture column, and x = 42 gives 170,
                            // which is already fill.
                            const Rgb want = (sx < width && sy < height) ? SourceAt(source, sx, sy) : fill;
                            const Rgb got = tile.at(x, y);
                            if (c.lossless) {
                                ASSERT_EQ(got, want) << "pixel " << x << "," << y;
                            } else {
                                error += std::abs(got.r - want.r) + std::abs(got.g - want.g) + std::abs(got.b - want.b);
                                ++count;
                            }
                        }
                    }
                    if (!c.lossless) {
                        // This is the mean difference per colour channel, out of 255. A tile has
                        // 64 * 48 = 3072 pixels, so the sum is divided by 9216.
                        EXPECT_LT(double(error) / double(count * 3), 24.0);
                    }
                }
            }
        }
    }
}

// 8-bit output from a 24-bit picture: one learned palette everywhere, ending in magenta,
// black and white, and entry 0 never used by a tile.
TEST_F(WriterTest, LearnedPaletteIsSharedByEveryTileAndThePreview) {
    struct Case {
        const char* name;
        uint32_t encoder;
        uint32_t prefixLength;
    } cases[] = {{"gif", EncoderGif, 784}, {"png 8bpp", EncoderPng, 832}, {"bmp 8bpp", EncoderBmp, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CxImage picture = MakePicture(24, 250, 170, 7);
        const CxImage source = picture;
        EncodingOptions s = Settings(c.encoder, ColorDepth8, 100, 100, 2);
        // The test builds the writer itself, where Write of the fixture would discard it, because
        // the learned palette is read from it after the write.
        CTileMapWriter writer(s, nullptr);
        ASSERT_TRUE(writer.Write(picture, out.string()).done());
        // Asserted before the loop below reads 256 entries from GetPalette.
        ASSERT_EQ(writer.GetPaletteCount(), 256u);
        const std::vector<uint8_t> f = testdata::ReadFile(out);
        const auto used = CheckLayout(f, 250, 170);
        // The 250 x 170 picture gives 3 x 2 tiles, and its half-size level of 125 x 85 gives 2 x
        // 1. The palette is therefore compared across both levels, not just within one.
        ASSERT_EQ(used.size(), 2u);
        std::vector<Rgb> expected;
        for (int i = 0; i < 256; ++i) {
            const CxPaletteEntry& p = writer.GetPalette()[i];
            expected.push_back(Rgb{p.red, p.green, p.blue});
        }
        EXPECT_EQ(expected[253], (Rgb{255, 0, 255}));
        EXPECT_EQ(expected[254], (Rgb{0, 0, 0}));
        EXPECT_EQ(expected[255], (Rgb{255, 255, 255}));

        const Entry e = IndexEntryOf(f, used[0].second, 0);
        const Decoded preview = DecodeTile(c.encoder, Slice(f, e.offset, e.length));
        ASSERT_TRUE(preview.ok);
        EXPECT_EQ(preview.palette, expected) << "preview";
        for (const auto& [position, level] : used) {
            EXPECT_EQ(level.prefixLength, c.prefixLength);
            for (uint32_t t = 0; t < level.tilesAcross * level.tilesDown; ++t) {
                // The tile number runs along the rows: with 3 tiles across, t = 2 is row 0, column
                // 2, and t = 3 is row 1, column 0.
                const Decoded tile = DecodeTile(c.encoder, TileBytes(f, level, t / level.tilesAcross, t % level.tilesAcross));
                ASSERT_TRUE(tile.ok);
                EXPECT_EQ(tile.palette, expected) << "level " << position << " tile " << t;
                if (c.encoder != EncoderPng) {
                    for (uint8_t index : tile.indices) ASSERT_NE(index, 0) << "level " << position << " tile " << t;
                }
                if (position == 0 && t == 2) {  // right edge: 50 picture columns, then the fill
                    EXPECT_EQ(tile.at(99, 0), (Rgb{255, 255, 255}));
                    // Mapped colours stay close to the source.
                    long error = 0;
                    // Only the 50 columns that hold picture are compared. 50 pixels of 3 channels
                    // make 150 differences, and since the division drops the fraction, the check
                    // below passes as long as the sum stays under 6000.
                    for (uint32_t x = 0; x < 50; ++x) {
                        const Rgb a = tile.at(x, 10), b = SourceAt(source, 200 + x, 10);
                        error += std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
                    }
                    EXPECT_LT(error / 150, 40);
                }
            }
        }
    }
}

// 24-bit BMP tiles of 512 x 512 and a 640-pixel preview need more than the 512 KiB working
// buffer: they are stored whole.
TEST_F(WriterTest, PicturesLargerThanTheWorkingBufferAreStoredWhole) {
    // A tile holds 512 * 512 * 3 = 786432 pixel bytes. The preview is 300 * 640 / 520 = 369.2, so
    // 369 rows, and holds 640 * 369 * 3 = 708480. Both are above 524288.
    CxImage picture = MakePicture(24, 520, 300);
    const CxImage source = picture;
    EncodingOptions s = Settings(EncoderBmp, ColorDepth24, 512, 512, 0);
    s.MiniFrameSizeX = s.MiniFrameSizeY = 640;
    ASSERT_TRUE(Write(picture, s));
    const std::vector<uint8_t> f = testdata::ReadFile(out);
    const auto used = CheckLayout(f, 520, 300);
    ASSERT_EQ(used.size(), 1u);
    const Level l = used[0].second;
    const Entry e = IndexEntryOf(f, l, 0);
    // Checks that the case really passes the buffer size; without it, a smaller preview would let
    // the test succeed without testing anything.
    EXPECT_GT(e.length, 524288u);
    const Decoded preview = DecodeBmpDirect(Slice(f, e.offset, e.length));
    ASSERT_TRUE(preview.ok);
    EXPECT_EQ(preview.width, 640u);
    EXPECT_EQ(preview.height, 369u);
    for (uint32_t c = 0; c < 2; ++c) {
        const std::vector<uint8_t> bytes = TileBytes(f, l, 0, c);
        EXPECT_GT(bytes.size(), 524288u);
        const Decoded tile = DecodeBmpDirect(bytes);
        ASSERT_TRUE(tile.ok);
        ASSERT_EQ(tile.width, 512u);
        // Sampling every 7th row and 5th column keeps the test quick and still reaches the whole
        // tile, including the rows below 300 that are fill.
        for (uint32_t y = 0; y < 512; y += 7)
            for (uint32_t x = 0; x < 512; x += 5) {
                // The second tile starts at picture column 512, so only its first 8 columns are
                // picture and the others must be white.
                const uint32_t sx = 512 * c + x;
                const Rgb want = (sx < 520 && y < 300) ? SourceAt(source, sx, y) : Rgb{255, 255, 255};
                ASSERT_EQ(tile.at(x, y), want) << c << ": " << x << "," << y;
            }
    }
}

// Tiles never carry a transparent colour; the preview keeps the source's.
TEST_F(WriterTest, TransparentIndexReachesOnlyThePreview) {
    CxImage picture = MakePicture(8, 200, 120);
    picture.SetTransIndex(17);
    ASSERT_TRUE(Write(picture, Settings(EncoderGif, ColorDepth8, 64, 64, 0)));
    const std::vector<uint8_t> f = testdata::ReadFile(out);
    const Level l = Record(f, 0);
    const Entry e = IndexEntryOf(f, l, 0);
    const std::vector<uint8_t> preview = Slice(f, e.offset, e.length);
    // The size is asserted so that the two fixed positions read below are inside the vector.
    ASSERT_GT(preview.size(), 800u);
    // After the 13 bytes of GIF header and a 768-byte palette, the graphic control extension
    // starts at 781. Its flags are at 784, where the lowest bit says that a transparent colour is
    // present, and its transparent index is at 787.
    EXPECT_EQ(preview[784] & 1, 1);
    EXPECT_EQ(preview[787], 17);
    for (uint32_t t = 0; t < l.tilesAcross * l.tilesDown; ++t) {
        const std::vector<uint8_t> tile = TileBytes(f, l, t / l.tilesAcross, t % l.tilesAcross);
        ASSERT_GT(tile.size(), 800u);
        // The flags lie just past the 784 bytes that the GIF tiles of a level share, so they
        // belong to each tile's own body and have to be checked tile by tile.
        EXPECT_EQ(tile[784] & 1, 0) << t;
        EXPECT_EQ(tile[787], 255) << t;
    }
}

// Resolution stored in a tile: png pHYs and bmp in pixels per metre, jpeg JFIF density and
// tiff through the kit's decoder in dots per inch; {0, 0} when it is not found.
std::pair<uint32_t, uint32_t> StoredResolution(uint32_t encoder, const std::vector<uint8_t>& t) {
    // PNG and JPEG store numbers with the high byte first, unlike the little-endian fields that
    // U32 reads.
    auto be16 = [&](size_t at) { return uint32_t(t[at]) << 8 | t[at + 1]; };
    auto be32 = [&](size_t at) { return be16(at) << 16 | be16(at + 2); };
    if (encoder == EncoderPng) {
        // Walks the PNG chunks after the 8-byte signature. A chunk is a 4-byte length, a 4-byte
        // type, the data and a 4-byte checksum, so the next one is 12 bytes plus the length
        // further on. The pHYs data starts at i + 8 with the horizontal value, then the vertical
        // one.
        for (size_t i = 8; i + 12 <= t.size(); i += 12 + be32(i))
            if (std::string(t.begin() + i + 4, t.begin() + i + 8) == "pHYs") return {be32(i + 8), be32(i + 12)};
    } else if (encoder == EncoderBmp && t.size() >= 54) {
        // The two pixels-per-metre fields of the BMP information header, which follows the 14-byte
        // file header; 54 is the size of both headers together.
        return {U32(t, 38), U32(t, 42)};
    } else if (encoder == EncoderJpeg && t.size() >= 18 && std::string(t.begin() + 6, t.begin() + 10) == "JFIF" &&
               t[13] == 1) {
        // The densities count as dots per inch only because the unit byte at 13 was found to be 1.
        return {be16(14), be16(16)};
    } else if (encoder == EncoderTiff) {
        CxImage decoded;
        if (decoded.Decode(t.data(), t.size(), ImageTypeTiff)) return {decoded.GetXDPI(), decoded.GetYDPI()};
    }
    // No case expects 0, so a tile without a stored resolution fails the comparison.
    return {0, 0};
}

// Cut, filled-out and resampled tiles all carry 96 dots per inch, not the source's resolution.
TEST_F(WriterTest, TilesCarryTheDefaultResolutionWhateverTheSource) {
    const struct {
        // The expected values are in each format's own unit: 96 dots per inch is 96 / 0.0254 =
        // 3779.5, stored as 3780 pixels per metre in PNG and BMP, while JPEG and TIFF store 96
        // itself.
        uint32_t encoder, depth, sourceBpp, expected;
    } cases[] = {
        {EncoderPng, ColorDepth24, 24, 3780}, {EncoderPng, ColorDepth8, 8, 3780}, {EncoderBmp, ColorDepth24, 24, 3780},
        {EncoderBmp, ColorDepth8, 24, 3780},  {EncoderJpeg, ColorDepth24, 8, 96},  {EncoderTiff, ColorDepth24, 24, 96},
        {EncoderTiff, ColorDepth8, 8, 96},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "encoder " << c.encoder << " depth " << c.depth << " source " << c.sourceBpp);
        CxImage picture = MakePicture(c.sourceBpp, 150, 90);
        // The two source values differ from each other and from 96, so a resolution carried over
        // from the source would be noticed in either direction.
        picture.SetXDPI(300);
        picture.SetYDPI(72);
        // The full-size level has 3 x 2 tiles, of which the first two are plain cuts and the
        // others need filling. The quarter level of 37 x 22 gives one resampled tile.
        ASSERT_TRUE(Write(picture, Settings(c.encoder, c.depth, 64, 64, 4)));
        const std::vector<uint8_t> f = testdata::ReadFile(out);
        const auto used = CheckLayout(f, 150, 90);
        ASSERT_EQ(used.size(), 2u);
        for (const auto& [position, level] : used) {
            for (uint32_t t = 0; t < level.tilesAcross * level.tilesDown; ++t) {
                const auto dpi = StoredResolution(c.encoder, TileBytes(f, level, t / level.tilesAcross, t % level.tilesAcross));
                EXPECT_EQ(dpi, std::make_pair(c.expected, c.expected)) << "level " << position << " tile " << t;
            }
        }
    }
}

// Tile reports use 100 plus the level's slot as their step, so 102 is slot 2 and 106 slot 6. The
// percentage is the share of that level's tiles done, rounded down: 33, 66, 100 for three tiles.
// Step 5 comes before each reduced level, and step 3 appears only when a palette is learned.
TEST_F(WriterTest, ProgressReportsInOrder) {
    using Reports = std::vector<std::pair<int, int>>;
    struct Case {
        const char* name;
        uint32_t bpp, width, height, encoder, depth, mask;
        Reports expected;
    } cases[] = {
        {"24-bit, 2x2 tiles then one", 24, 300, 200, EncoderPng, ColorDepth24, 4,
         {{4, 0}, {4, 0}, {100, 25}, {100, 50}, {100, 75}, {100, 100}, {5, 0}, {102, 100}}},
        {"palette learned first", 24, 160, 160, EncoderGif, ColorDepth8, 0, {{3, 0}, {3, 0}, {4, 0}, {4, 0}, {100, 100}}},
        {"8-bit picture learns nothing", 8, 160, 160, EncoderGif, ColorDepth8, 0, {{4, 0}, {4, 0}, {100, 100}}},
        {"three tiles", 24, 480, 100, EncoderBmp, ColorDepth24, 64,
         {{4, 0}, {4, 0}, {100, 33}, {100, 66}, {100, 100}, {5, 0}, {106, 100}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CxImage picture = MakePicture(c.bpp, c.width, c.height);
        RecordingSink sink;
        ASSERT_TRUE(Write(picture, Settings(c.encoder, c.depth, 160, 160, c.mask), &sink));
        // A long learning repeats its report while it works, so that a stop can be asked for:
        // beyond the one before and the one after, those repeats say nothing of the order.
        Reports reports;
        for (size_t i = 0; i < sink.reports.size(); ++i) {
            // A learning report is dropped only when both neighbours in the unfiltered list are
            // learning reports too. A run of five loses its middle three and keeps the first and
            // last, so the expected list holds exactly two. The index tests protect the look at i
            // - 1 and i + 1.
            const bool repeat = sink.reports[i] == std::pair{3, 0} && i + 1 < sink.reports.size() &&
                                sink.reports[i + 1] == std::pair{3, 0} && i > 0 && sink.reports[i - 1] == std::pair{3, 0};
            if (!repeat) reports.push_back(sink.reports[i]);
        }
        EXPECT_EQ(reports, c.expected);
    }
}

// Write works on the caller's picture and does not restore it: 300 x 200 ends at the quarter size,
// 75 x 50, and the 1-bit source has become 8-bit.
TEST_F(WriterTest, PictureIsLeftAtTheLastLevel) {
    CxImage picture = MakePicture(1, 300, 200);
    ASSERT_TRUE(Write(picture, Settings(EncoderPng, ColorDepth8, 160, 160, 4)));
    EXPECT_EQ(picture.GetWidth(), 75u);
    EXPECT_EQ(picture.GetHeight(), 50u);
    EXPECT_EQ(picture.GetBpp(), 8u);
}

TEST_F(WriterTest, SuccessKeepsThePreviousFileAsBackup) {
    // A backup is already there, so the second write has to replace it with the file it takes over
    // from, not fail on the taken name.
    testdata::WriteFile(dir / "map.zmt2.bak", {'o', 'l', 'd'});
    CxImage first = MakePicture(24, 200, 100, 1);
    ASSERT_TRUE(Write(first, Settings(EncoderPng, ColorDepth24, 160, 160, 0)));
    const std::vector<uint8_t> firstBytes = testdata::ReadFile(out);
    CxImage second = MakePicture(24, 90, 70, 2);
    ASSERT_TRUE(Write(second, Settings(EncoderPng, ColorDepth24, 160, 160, 0)));
    EXPECT_EQ(testdata::ReadFile(dir / "map.zmt2.bak"), firstBytes);
    const std::vector<uint8_t> now = testdata::ReadFile(out);
    // Width 90 is the second picture's, so the new file is in place. The folder list after it
    // shows that no temporary file stays behind.
    EXPECT_EQ(U32(now, 48), 90u);
    EXPECT_EQ(testdata::FolderNames(dir.path()), (std::vector<std::string>{"map.zmt2", "map.zmt2.bak"}));
}

// What stands at the name earlier versions wrote through is someone else's: it is neither used
// nor removed, and does not stop the write.
TEST_F(WriterTest, FileAtTheOldTemporaryNameIsLeftAlone) {
    const std::vector<uint8_t> stranger(100000, 0xAB);
    testdata::WriteFile(dir / "map.zmt2.tmp", stranger);
    // Read-only, so that an attempt to write through this name would normally fail instead of
    // going unnoticed.
    fs::permissions(dir / "map.zmt2.tmp", fs::perms::owner_read);
    CxImage picture = MakePicture(24, 100, 100);
    ASSERT_TRUE(Write(picture, Settings(EncoderPng, ColorDepth24, 160, 160, 0)));
    CheckLayout(testdata::ReadFile(out), 100, 100);
    EXPECT_EQ(testdata::ReadFile(dir / "map.zmt2.tmp"), stranger);
    // No backup is expected, as there was no earlier map.zmt2 to keep.
    EXPECT_EQ(testdata::FolderNames(dir.path()), (std::vector<std::string>{"map.zmt2", "map.zmt2.tmp"}));
}

// Failures and aborts: Write's result with its reason, and the old file and its backup
// untouched, no other file.
TEST_F(WriterTest, FailureAndAbortLeaveTheOldFilesAlone) {
    // Each case changes the common settings, arms the writer, or both. Either function may be
    // empty, and it is then skipped, because calling an empty std::function throws.
    struct Case {
        const char* name;
        Reason expected;  // None: cancelled
        std::function<void(EncodingOptions&)> settings;
        std::function<void(CTileMapWriter&, RecordingSink&)> arm;  // may be empty
    };
    // Builds an arm function that requests the abort from inside a progress report. It compares
    // with >= so that it also fires when the percentages step over the value asked for. The
    // callback holds the writer by reference, so it must not be used after that writer is gone.
    auto abortAt = [](int step, int percent) {
        return [step, percent](CTileMapWriter& w, RecordingSink& sink) {
            sink.onReport = [&w, step, percent](int s, int p) {
                if (s == step && p >= percent) w.Abort();
            };
        };
    };
    // In the size limit case the preview is held to 16 pixels, so it is the tiles that take the
    // file past 20000 bytes.
    const std::vector<Case> cases = {
        {"tile format 5", Reason::BadSettings, [](EncodingOptions& s) { s.EncoderCode = 5; }, {}},
        {"tile width 0", Reason::BadSettings, [](EncodingOptions& s) { s.FrameSizeX = 0; }, {}},
        {"tile height 0", Reason::BadSettings, [](EncodingOptions& s) { s.FrameSizeY = 0; }, {}},
        {"file would pass the size limit", Reason::OutputTooLarge,
         [](EncodingOptions& s) { s.MiniFrameSizeX = s.MiniFrameSizeY = 16; },
         [](CTileMapWriter& w, RecordingSink&) { w.SetMaxFileSize(20000); }},
        {"abort during the first level", Reason::None, {}, abortAt(100, 40)},
        {"abort during a later level", Reason::None, {}, abortAt(102, 0)},
        {"abort while scaling", Reason::None, {}, abortAt(5, 0)},
        {"abort before the preview", Reason::None, {}, abortAt(4, 0)},
        {"abort while learning the palette", Reason::None, [](EncodingOptions& s) { s.EncoderCode = EncoderGif; },
         abortAt(3, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both files are written anew for each case, so damage done by one case cannot hide in the
        // next.
        testdata::WriteFile(out, {'p', 'r', 'e', 'v'});
        testdata::WriteFile(dir / "map.zmt2.bak", {'o', 'l', 'd'});
        EncodingOptions s = Settings(EncoderPng, ColorDepth24, 64, 64, 4);
        if (c.settings) c.settings(s);
        RecordingSink sink;
        CTileMapWriter writer(s, &sink);
        if (c.arm) c.arm(writer, sink);
        CxImage picture = MakePicture(24, 300, 200);
        const Outcome outcome = writer.Write(picture, out.string());
        // Reason::None stands for a cancelled write, which is a kind of its own and not a failure
        // without a reason.
        EXPECT_EQ(outcome.kind(), c.expected == Reason::None ? Outcome::Cancelled : Outcome::Failed);
        EXPECT_EQ(outcome.failure().reason(), c.expected) << outcome.failure().Message();
        EXPECT_EQ(testdata::ReadFile(out), (std::vector<uint8_t>{'p', 'r', 'e', 'v'}));
        EXPECT_EQ(testdata::ReadFile(dir / "map.zmt2.bak"), (std::vector<uint8_t>{'o', 'l', 'd'}));
        EXPECT_EQ(testdata::FolderNames(dir.path()), (std::vector<std::string>{"map.zmt2", "map.zmt2.bak"}));
        if (std::string(c.name) == "abort during the first level") {
            // The abort is seen before the next tile: no tile after the one that reported it.
            int tiles = 0;
            // Reports of each level count here, so the check would also notice tiles of a reduced
            // level written after the abort.
            for (auto [step, percent] : sink.reports) tiles += step >= 100;
            EXPECT_EQ(tiles, 8);  // 5 x 4 tiles: 40 % is reached by the 8th, inside a row
        }
        if (std::string(c.name) == "abort while learning the palette") {
            // A picture this size is still learning when the first report asks for the stop; one
            // report before and one after are expected, and nothing of the preview or the tiles.
            EXPECT_EQ(sink.reports, (std::vector<std::pair<int, int>>{{3, 0}, {3, 0}}));
        }
    }
}

// A preview or a reduced level whose picture has no room to be made (its temporary file cannot
// be made) fails the write with that reason: never a file without its preview, never "Not
// enough memory". The control, with room, stores the preview.
TEST_F(WriterTest, PictureWithNoRoomToBeMadeFailsTheWriteWithItsReason) {
    struct Case {
        const char* name;
        uint32_t mask;
        bool room;
    };
    for (const Case& c : {Case{"the preview, no reduced level", 0, false}, Case{"the preview and the levels", 4, false},
                          Case{"control with room", 4, true}}) {
        SCOPED_TRACE(c.name);
        testdata::WriteFile(out, {'p', 'r', 'e', 'v'});
        CxImage picture = MakePicture(24, 300, 200);  // in memory, before the files are asked for
        const fs::path pixels = dir / "pixels";
        // Made in each case, also where it is not used, so that the folder list expected after a
        // failure is the same.
        fs::create_directories(pixels);
        // Pictures made while this object lives need a file in the given folder. The missing
        // folder makes that fail without using up any real disk space.
        testdata::PixelFileScope files(1, c.room ? pixels : dir / "no such folder");
        CTileMapWriter writer(Settings(EncoderPng, ColorDepth24, 64, 64, c.mask), nullptr);
        const Outcome outcome = writer.Write(picture, out.string());
        if (c.room) {
            ASSERT_TRUE(outcome.done()) << outcome.failure().Message();
            const std::vector<uint8_t> file = testdata::ReadFile(out);
            EXPECT_GT(IndexEntryOf(file, Record(file, 0), 0).length, 0u);
            // The control has replaced the old file, so the checks below, which want it unchanged,
            // are for the failures only.
            continue;
        }
        EXPECT_EQ(outcome.kind(), Outcome::Failed);
        EXPECT_EQ(outcome.failure().reason(), Reason::NoPictureFile) << outcome.failure().Message();
        EXPECT_EQ(testdata::ReadFile(out), (std::vector<uint8_t>{'p', 'r', 'e', 'v'}));
        EXPECT_EQ(testdata::FolderNames(dir.path()), (std::vector<std::string>{"map.zmt2", "pixels"}));
    }
}

// Faults no real file provokes on demand: each fails the write with its reason (the palette
// learning's "Not enough memory" too), and the old file, its backup and the folder stay as
// they were.
TEST_F(WriterTest, InjectedFaultsFailTheWriteAndLeaveTheOldFilesAlone) {
    // atPass counts from 0 how often the fault's place is passed before it strikes, so 7 lets
    // seven passes succeed.
    struct Case {
        const char* name;
        WriterFault fault;
        int atPass;
        uint32_t encoder, depth;
        Reason reason;
    };
    // The 300 x 200 picture has 5 x 4 = 20 tiles at full size and 2 x 1 at the quarter level, so
    // pass 21 falls beyond the first level's tiles.
    const Case cases[] = {
        {"the first tile fails to encode", WriterFault::TileEncoding, 0, EncoderPng, ColorDepth24,
         Reason::TileNotEncoded},
        {"a later tile of the first level fails to encode", WriterFault::TileEncoding, 7, EncoderJpeg, ColorDepth24,
         Reason::TileNotEncoded},
        {"a tile of a reduced level fails to encode", WriterFault::TileEncoding, 21, EncoderGif, ColorDepth8,
         Reason::TileNotEncoded},
        {"a gif tile shorter than the level's prefix", WriterFault::ShortTile, 3, EncoderGif, ColorDepth8,
         Reason::TileNotEncoded},
        {"an 8-bit png tile shorter than the prefix", WriterFault::ShortTile, 0, EncoderPng, ColorDepth8,
         Reason::TileNotEncoded},
        {"no colour cache", WriterFault::ColourCache, 0, EncoderGif, ColorDepth8, Reason::NoMemory},
        {"palette learning out of memory", WriterFault::QuantizerMemory, 0, EncoderTiff, ColorDepth8, Reason::NoMemory},
    };
    const std::vector<uint8_t> previous = {'p', 'r', 'e', 'v'}, backup = {'o', 'l', 'd'};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const EncodingOptions s = Settings(c.encoder, c.depth, 64, 64, 4);
        {  // The control: without the fault the same write succeeds.
            CxImage picture = MakePicture(24, 300, 200);
            ASSERT_TRUE(Write(picture, s));
        }
        // The control has just written a real map and may have made a backup, so both files are
        // set back to known contents before the faulty write.
        testdata::WriteFile(out, previous);
        testdata::WriteFile(dir / "map.zmt2.bak", backup);
        // Armed only after the control, which would otherwise meet the fault itself. The object
        // lasts to the end of this case, so the next control runs without it.
        testdata::InjectedFault fault(c.fault, c.atPass);
        CTileMapWriter writer(s, nullptr);
        CxImage picture = MakePicture(24, 300, 200);
        const Outcome outcome = writer.Write(picture, out.string());
        EXPECT_TRUE(outcome.failed());
        EXPECT_EQ(outcome.failure().reason(), c.reason) << outcome.failure().Message();
        EXPECT_EQ(testdata::ReadFile(out), previous);
        EXPECT_EQ(testdata::ReadFile(dir / "map.zmt2.bak"), backup);
        EXPECT_EQ(testdata::FolderNames(dir.path()), (std::vector<std::string>{"map.zmt2", "map.zmt2.bak"}));
    }
}

TEST_F(WriterTest, UnwritableDestinationFails) {
#ifdef _WIN32
    GTEST_SKIP() << "folder permissions are access lists there, not mode bits";
#else
    // Root may write into read-only folders; /proc refuses new files to everybody.
    fs::path folder = dir / "locked";
    fs::create_directory(folder);
    // Without the write bit no file can be made in the folder. The read bit still lets its names
    // be listed and the execute bit lets fs::exists look inside, as the checks below need.
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    const fs::path target = geteuid() == 0 ? fs::path("/proc/zmt2-writer-test.zmt2") : folder / "map.zmt2";
    CxImage picture = MakePicture(24, 100, 100);
    CTileMapWriter writer(Settings(EncoderPng, ColorDepth24, 64, 64, 0), nullptr);
    const Outcome outcome = writer.Write(picture, target.string());
    EXPECT_TRUE(outcome.failed());
    EXPECT_EQ(outcome.failure().reason(), Reason::System);
    // The failed write must not leave a working file next to the target either.
    EXPECT_TRUE(testdata::WorkNames(target.parent_path()).empty());
    EXPECT_FALSE(fs::exists(target));
#endif
}

// A folder named like the output is refused with that reason before the work, and stays.
TEST_F(WriterTest, OutputNameTakenByAFolderFails) {
    fs::create_directory(out);
    // The file inside shows whether the folder was emptied or replaced, which the folder's name
    // alone would not.
    testdata::WriteFile(out / "inside", {'i', 'n'});
    CxImage picture = MakePicture(24, 100, 100);
    CTileMapWriter writer(Settings(EncoderPng, ColorDepth24, 64, 64, 0), nullptr);
    const Outcome outcome = writer.Write(picture, out.string());
    EXPECT_TRUE(outcome.failed());
    EXPECT_EQ(outcome.failure().reason(), Reason::OutputIsFolder);
    EXPECT_EQ(testdata::ReadFile(out / "inside"), (std::vector<uint8_t>{'i', 'n'}));
    EXPECT_EQ(testdata::FolderNames(dir.path()), std::vector<std::string>{"map.zmt2"});
}

// A disk that fills up half-way: the write error is noticed, nothing is replaced.
TEST_F(WriterTest, WriteErrorPartWayFails) {
#ifdef _WIN32
    GTEST_SKIP() << "limits the file size with setrlimit, which Windows does not have";
#else
    testdata::WriteFile(out, {'p', 'r', 'e', 'v'});
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going past the file size limit raises SIGXFSZ, which ends the process by default. Once it is
    // ignored, the write call fails with an error instead, as it would on a full disk.
    auto* previousHandler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again afterwards without special rights.
    small.rlim_cur = 20000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    CxImage picture = MakePicture(24, 400, 300);
    // One 64 x 64 tile holds 12288 pixel bytes and the picture needs 7 x 5 of them, so the limit
    // is passed early among the tiles, after the small preview has been written.
    EncodingOptions s = Settings(EncoderBmp, ColorDepth24, 64, 64, 0);
    s.MiniFrameSizeX = s.MiniFrameSizeY = 32;
    const bool result = Write(picture, s);
    // The limit and the handler are put back before the result is checked, because they apply to
    // the whole process. An assertion that returned earlier would leave later tests with the
    // 20000-byte limit.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previousHandler);
    EXPECT_FALSE(result);
    EXPECT_EQ(testdata::ReadFile(out), (std::vector<uint8_t>{'p', 'r', 'e', 'v'}));
    EXPECT_EQ(testdata::FolderNames(dir.path()), std::vector<std::string>{"map.zmt2"});
#endif
}

TEST_F(WriterTest, EmptyPictureIsRefusedWithoutAFile) {
    CxImage empty;
    EXPECT_FALSE(Write(empty, Settings(EncoderPng, ColorDepth24, 64, 64, 0)));
    // The folder must be quite empty, so the refusal leaves no temporary file either.
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

// The header's random values follow SOURCE_DATE_EPOCH when it is set.
TEST_F(WriterTest, RandomHeaderValuesAreReproducibleWithSourceDateEpoch) {
    // Each call writes a new picture with the same contents to the same path, so the epoch is the
    // only input that changes between the runs.
    auto writeWith = [&](const char* epoch) {
        testdata::SetEnvironment("SOURCE_DATE_EPOCH", epoch);
        CxImage picture = MakePicture(24, 120, 90);
        EXPECT_TRUE(Write(picture, Settings(EncoderPng, ColorDepth24, 64, 64, 2)));
        return testdata::ReadFile(out);
    };
    const std::vector<uint8_t> a = writeWith("1700000000");
    const std::vector<uint8_t> b = writeWith("1700000000");
    const std::vector<uint8_t> c = writeWith("1700000001");
    const std::vector<uint8_t> d = writeWith(nullptr);
    EXPECT_EQ(a, b);
    // Only the eight random values at 64 to 95 have to differ. Their sum at 100 follows from them,
    // so the comparison of the unchanged rest starts after it, at 104.
    EXPECT_NE(Slice(a, 64, 32), Slice(c, 64, 32));
    EXPECT_EQ(Slice(a, 104, a.size() - 104), Slice(c, 104, c.size() - 104));
    CheckLayout(a, 120, 90);
    // The run without an epoch has no values to compare with, so only its layout is checked,
    // including the range and the sum of the random values.
    CheckLayout(d, 120, 90);
}

}  // namespace
