// The tiled map reader: mosaic and preview reads of written and hand-made files, the
// version rule, progress, and refusal of damaged files without reading outside them; single
// tiles of every stored level, with the reason of each damaged one.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/TestData.h"
#include "support/TileFormats.h"
#include "tilemap/TileMapReader.h"
#include "tilemap/TileMapWriter.h"
#include "tilemap_test_files.h"

using namespace zmt2test;
namespace fs = std::filesystem;

namespace {

// Keeps the reports in the order they arrive, so that a test can compare the whole sequence and
// not just its length.
class RecordingSink : public ProgressSink {
public:
    std::vector<std::pair<int, int>> reports;
    void OnProgress(int step, int percent) override { reports.emplace_back(step, percent); }
};

// Takes y counted from the top, as the tile grid is, and turns it into the picture's own row,
// which counts from the bottom: in a picture 250 high, y = 0 reads row 249.
Rgb PixelAt(const CxImage& p, uint32_t x, uint32_t y) {
    const CxPaletteEntry c = p.GetPixelColor(x, p.GetHeight() - 1 - y);
    return Rgb{c.red, c.green, c.blue};
}

// A solid-coloured tile of w x h with a marker pixel so that misplaced tiles show.
std::vector<uint8_t> SolidPng(uint32_t w, uint32_t h, Rgb colour) {
    std::vector<Rgb> pixels(size_t(w) * h, colour);
    // Pixel 0 is the top-left corner. Tests that want the tile's plain colour therefore sample any
    // pixel but that one.
    pixels[0] = Rgb{1, 2, 3};
    return EncodePngDirect(w, h, pixels);
}

// In grid order, row by row: top-left, top-right, bottom-left, bottom-right. The four differ, so
// two swapped tiles cannot pass for each other.
const Rgb kTileColours[] = {{200, 10, 10}, {10, 200, 10}, {10, 10, 200}, {200, 200, 10}};

// 2 x 2 tiles of 160 x 160 holding a 250 x 250 picture, made without the writer.
std::vector<uint8_t> HandMadeFile(uint32_t version, bool withPreview = true) {
    // The grid spans 320 x 320, so the right and bottom tiles reach 70 pixels beyond the picture;
    // the mosaic tests use this to see whether the overhang is cut off or kept.
    std::vector<std::vector<uint8_t>> tiles;
    for (const Rgb& c : kTileColours) tiles.push_back(SolidPng(160, 160, c));
    // Without a preview the builder gets an empty byte list, which gives the file a preview of
    // length 0.
    const std::vector<uint8_t> preview = withPreview ? SolidPng(20, 20, Rgb{9, 9, 9}) : std::vector<uint8_t>{};
    return BuildFile(version, 250, 250, 160, 160, 2, 2, tiles, preview);
}

// Gentle gradients, so that JPEG stays close and a misplaced tile shows.
CxImage SmoothPicture(uint32_t w, uint32_t h) {
    CxImage p;
    p.Create(w, h, 24);
    // At 250 x 250 the largest values are 249, so no channel wraps; sides beyond 256 would put
    // jumps into the gradient, and JPEG tiles would then stray further from the source.
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            p.SetPixelColor(x, y, CxPaletteEntry{uint8_t((x + y) / 2), uint8_t(y), uint8_t(x), 0});
    return p;
}

class ReaderTest : public ::testing::Test {
protected:
    // Must stay declared before path, whose initialiser uses it: members are initialised in the
    // order of declaration.
    testdata::TempDir dir;
    fs::path path = dir / "map.zmt2";

    // Writes the file of an 8-bit picture with tiles of side x side, in gif.
    void WritePalettePicture(uint32_t width, uint32_t height, uint32_t seed, uint32_t side, uint32_t mask = 253) {
        // The encoder and colour depth stay at the defaults of EncodingOptions, which the tile
        // tests rely on when they expect ImageTypeGif. In the default mask 253 bit 1 is clear, so
        // no level is stored at position 1.
        CxImage picture = testdata::MakePalettePicture(width, height, seed);
        EncodingOptions s;
        s.FrameSizeX = s.FrameSizeY = side;
        s.ZoomLevelsMask = mask;
        s.MiniFrameSizeX = s.MiniFrameSizeY = 128;
        CTileMapWriter writer(s, nullptr);
        // A failed ASSERT leaves just this helper, not the test that called it, so the caller goes
        // on and fails at its own first read.
        ASSERT_TRUE(writer.Write(picture, path.string()).done());
    }

    // Writes bytes with the 32-bit field at offset at set to value.
    void WriteWithField(std::vector<uint8_t> bytes, size_t at, uint32_t value) {
        // The bytes came in by value, so the caller's good file stays as it was for the next case.
        SetU32(bytes, at, value);
        testdata::WriteFile(path, bytes);
    }

    // A picture that must survive a failed mosaic read untouched.
    static CxImage Sentinel() { return testdata::MakeColourPicture(7, 5, 3); }
    // The size and depth are compared first, and && stops there when they differ; otherwise
    // std::equal could run past the end of a smaller picture's pixels.
    static bool SameAsSentinel(const CxImage& p) {
        const CxImage s = Sentinel();
        return p.GetWidth() == 7 && p.GetHeight() == 5 && p.GetBpp() == 24 &&
               std::equal(p.GetBits(0), p.GetBits(0) + p.GetImageSize(), s.GetBits(0));
    }
};

// From version 257 on the header's picture size counts, here 250 x 250. Older versions give the
// whole grid, 2 * 160 = 320 a side, although the header of the hand-made file says 250.
TEST_F(ReaderTest, MosaicSizeFollowsTheVersion) {
    struct Case {
        uint32_t version, width, height;
    } cases[] = {{257, 250, 250}, {300, 250, 250}, {256, 320, 320}, {1, 320, 320}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        testdata::WriteFile(path, HandMadeFile(c.version));
        CxImage mosaic;
        CTileMapReader reader(nullptr);
        ASSERT_TRUE(reader.ReadMosaic(path.string(), mosaic));
        ASSERT_EQ(mosaic.GetWidth(), c.width);
        ASSERT_EQ(mosaic.GetHeight(), c.height);
        EXPECT_EQ(mosaic.GetBpp(), 24u);
        // Each tile lands at its place, its top-left part kept.
        for (int t = 0; t < 4; ++t) {
            // Tile t sits at column t % 2 and row t / 2, so tile 3 starts at (160, 160).
            const uint32_t x0 = 160 * (t % 2), y0 = 160 * (t / 2);
            EXPECT_EQ(PixelAt(mosaic, x0, y0), (Rgb{1, 2, 3})) << t;
            // One pixel to the right of the corner, because the corner itself holds the marker.
            EXPECT_EQ(PixelAt(mosaic, x0 + 1, y0), kTileColours[t]) << t;
            // The last pixel belongs to the bottom-right tile at either size: (249, 249) after
            // cutting, (319, 319) with whole tiles.
            EXPECT_EQ(PixelAt(mosaic, c.width - 1, c.height - 1), kTileColours[3]);
        }
    }
}

TEST_F(ReaderTest, MosaicReportsProgressBeforeEachTileIsCounted) {
    testdata::WriteFile(path, HandMadeFile(257));
    RecordingSink sink;
    CxImage mosaic;
    CTileMapReader reader(&sink);
    ASSERT_TRUE(reader.ReadMosaic(path.string(), mosaic));
    // Before tile t of 4 the percentage is 100 * t / 4, so the sequence ends at 75 and no 100 is
    // reported.
    EXPECT_EQ(sink.reports, (std::vector<std::pair<int, int>>{{1, 0}, {1, 25}, {1, 50}, {1, 75}}));
}


TEST_F(ReaderTest, PreviewIsReadAlone) {
    testdata::WriteFile(path, HandMadeFile(257));
    CxImage preview;
    CTileMapReader reader(nullptr);
    ASSERT_TRUE(reader.ReadPreview(path.string(), preview));
    EXPECT_EQ(preview.GetWidth(), 20u);
    // The sample lies away from (0, 0), where the preview carries the marker pixel as well.
    EXPECT_EQ(PixelAt(preview, 5, 5), (Rgb{9, 9, 9}));
}

// A missing preview fails the preview read alone; the same reader then still gives the mosaic, cut
// to the picture's 250 pixels.
TEST_F(ReaderTest, PreviewOfLengthZero) {
    testdata::WriteFile(path, HandMadeFile(257, false));
    CTileMapReader reader(nullptr);
    CxImage preview, mosaic;
    EXPECT_FALSE(reader.ReadPreview(path.string(), preview));
    EXPECT_TRUE(reader.ReadMosaic(path.string(), mosaic));
    EXPECT_EQ(mosaic.GetWidth(), 250u);
}

// The preview read touches only the header, one index entry and the preview: the size of
// the rest of the file does not matter.
TEST_F(ReaderTest, PreviewReadIgnoresTheRestOfAHugeFile) {
    std::vector<uint8_t> f = HandMadeFile(257);
    testdata::WriteFile(path, f);
    std::error_code ec;
    // 6 GiB is more than a 32-bit number can hold, so the file length has to be handled in 64 bits
    // too. The added bytes follow the real content and leave every offset in the file valid.
    fs::resize_file(path, uint64_t(6) << 30, ec);  // sparse on any usual file system
    if (ec) GTEST_SKIP() << "cannot make a large sparse file here";
    CTileMapReader reader(nullptr);
    CxImage preview;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(reader.ReadPreview(path.string(), preview));
    // The time limit is the actual check: a reader that loaded the whole file would still return
    // the right preview, but hardly this soon.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(preview.GetWidth(), 20u);
}

// Files of the writer read back: 8-bit tiles give an 8-bit mosaic with the file's palette,
// lossless formats give the source exactly, JPEG a 24-bit mosaic close to it.
TEST_F(ReaderTest, WrittenFilesReadBack) {
    // sourceBpp chooses the source picture, and mosaicBpp is the depth the mosaic must come back
    // with, which follows the tiles' depth.
    struct Case {
        const char* name;
        uint32_t sourceBpp, encoder, depth, mosaicBpp;
        bool lossless;
    } cases[] = {
        {"gif from 8-bit", 8, EncoderGif, ColorDepth8, 8, true},
        {"png 8bpp from 8-bit", 8, EncoderPng, ColorDepth8, 8, true},
        {"bmp 8bpp", 8, EncoderBmp, ColorDepth8, 8, true},
        {"tiff 8bpp", 8, EncoderTiff, ColorDepth8, 8, true},
        {"png 24bpp", 24, EncoderPng, ColorDepth24, 24, true},
        {"jpeg", 24, EncoderJpeg, ColorDepth24, 24, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CxImage source = c.sourceBpp == 8 ? testdata::MakePalettePicture(250, 250, 5) : SmoothPicture(250, 250);
        // The writer gets a copy, so the comparison further down runs against a source that the
        // writer has not had in its hands.
        CxImage picture = source;
        EncodingOptions s;
        s.EncoderCode = c.encoder;
        s.ColorDepth = c.depth;
        // Bit 2 asks for the 25 % level alone beside the first, which keeps the files small; the
        // mosaic is read from the first level.
        s.ZoomLevelsMask = 4;
        s.MiniFrameSizeX = s.MiniFrameSizeY = 64;
        CTileMapWriter writer(s, nullptr);
        ASSERT_TRUE(writer.Write(picture, path.string()).done());

        CxImage mosaic;
        RecordingSink sink;
        CTileMapReader reader(&sink);
        ASSERT_TRUE(reader.ReadMosaic(path.string(), mosaic));
        // One report for each tile: the default tile size splits 250 x 250 into four.
        EXPECT_EQ(sink.reports.size(), 4u);
        ASSERT_EQ(mosaic.GetWidth(), 250u);
        ASSERT_EQ(mosaic.GetHeight(), 250u);
        ASSERT_EQ(mosaic.GetBpp(), c.mosaicBpp);
        if (c.mosaicBpp == 8) {
            ASSERT_EQ(mosaic.GetNumColors(), 256u);
            // Just the three colours are compared; the entry's fourth member carries no colour and
            // may differ.
            EXPECT_TRUE(std::equal(source.GetPalette(), source.GetPalette() + 256, mosaic.GetPalette(),
                                   [](const CxPaletteEntry& a, const CxPaletteEntry& b) {
                                       return a.red == b.red && a.green == b.green && a.blue == b.blue;
                                   }));
        }
        long error = 0;
        for (uint32_t y = 0; y < 250; ++y) {
            for (uint32_t x = 0; x < 250; ++x) {
                const Rgb a = PixelAt(mosaic, x, y), b = PixelAt(source, x, y);
                if (c.lossless) {
                    // The lossless formats must match pixel by pixel. ASSERT stops at the first
                    // difference, where EXPECT could print up to 62500 of them.
                    ASSERT_EQ(a, b) << x << "," << y;
                }
                // The sum stays below 255 * 187500, about 48 million, so it fits a long of 32 bits
                // as well.
                error += std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
            }
        }
        // This is the mean difference of a colour channel over 250 * 250 * 3 = 187500 values. The
        // integer division drops the fraction, so a mean of 5.9 still passes and 6 does not.
        EXPECT_LT(error / (250 * 250 * 3), 6);  // a misplaced tile costs far more

        CxImage preview;
        // The reader that has just built the mosaic is used again, so a preview read must not
        // depend on a fresh reader.
        ASSERT_TRUE(reader.ReadPreview(path.string(), preview));
        EXPECT_EQ(preview.GetWidth(), 64u);
        EXPECT_EQ(preview.GetHeight(), 64u);
    }
}

TEST_F(ReaderTest, DecodePictureNeedsAKnownSignature) {
    const std::vector<uint8_t> png = SolidPng(4, 4, Rgb{5, 6, 7});
    // A JPEG start marker followed at once by a quantization table (0xDB), with no application
    // segment in between, is not among the signatures DecodePicture accepts.
    std::vector<uint8_t> bareJpeg = {0xFF, 0xD8, 0xFF, 0xDB, 0, 0, 0, 0, 0, 0, 0, 0};
    // GIF exists as 87a and 89a; 88a must not pass on the strength of its first four characters.
    std::vector<uint8_t> gif88 = {'G', 'I', 'F', '8', '8', 'a', 1, 0, 1, 0, 0, 0, 0};
    CxImage image;
    EXPECT_TRUE(CTileMapReader::DecodePicture(image, png.data(), png.size()));
    // Nine bytes hold the complete 8-byte PNG signature, yet the data is refused as too short to
    // be a picture.
    EXPECT_FALSE(CTileMapReader::DecodePicture(image, png.data(), 9));
    EXPECT_FALSE(CTileMapReader::DecodePicture(image, bareJpeg.data(), bareJpeg.size()));
    EXPECT_FALSE(CTileMapReader::DecodePicture(image, gif88.data(), gif88.size()));
    // A null pointer with a length other than 0 has to be refused before any byte is looked at.
    EXPECT_FALSE(CTileMapReader::DecodePicture(image, nullptr, 100));
}

// Damaged files: every read fails cleanly (or, where only unused parts are hit, succeeds),
// a failed mosaic read leaves the picture as it was, and opening for single tiles names the
// same damage of the first level (a damaged tile is only that tile's).
TEST_F(ReaderTest, DamagedFilesAreRefused) {
    const std::vector<uint8_t> good = HandMadeFile(257);
    const Level l = Record(good, 0);
    // Index entries take 8 bytes, the offset and then the length, and the first tile has entry 16.
    // Entry 17, 136 bytes into the index, is thus the tile at column 1, row 0.
    const uint32_t tile1 = l.indexOffset + 8 * 17;
    // Most cases change a header field: byte 12 is the prefix offset, 16 its length, 20 the index
    // offset, 24 the first tile entry, 28 the entry count, 32 and 36 the tile size, 40 the
    // columns, 48 the picture width. The three results differ because the preview needs just the
    // header and entry 0, and opening for tiles does not look at the tiles themselves.
    struct Case {
        const char* name;
        size_t at;
        uint32_t value;
        bool mosaic, preview;
        const char* damage;  // what the mosaic read names, when it fails
        bool tiles;          // whether the file opens for single tiles; else with the same damage
    } cases[] = {
        {"bad magic", 0, 0x4D47564E, false, false, "it does not start with \"OVGM\"", false},
        {"header size 47", 8, 47, false, false, "header size 47 is below 48", false},
        {"header size 48", 8, 48, true, true, "", true},
        {"too few entries", 28, 3, false, false, "the first level has fewer index entries than tiles", false},
        {"index outside the file", 20, 0xFFFFFFF0u, false, false, "the first level's index lies outside the file", false},
        {"index partly outside", 20, uint32_t(good.size() - 100), false, false, "the first level's index lies outside the file", false},
        {"first tile entry huge", 24, 0xFFFFFFFFu, false, true, "the first level's index lies outside the file", false},
        {"prefix length huge", 16, 0xFFFFFFFFu, false, true, "the first level's shared bytes lie outside the file", false},
        {"prefix past the end", 12, uint32_t(good.size()), true, true, "", true},  // length 0 there
        {"grid beyond the entries", 40, 0x10000, false, false, "the first level has fewer index entries than tiles", false},
        {"tile offset outside", tile1, 0xFFFFFFFFu, false, true, "the tile at column 1, row 0 lies outside the file", true},
        {"tile length outside", tile1 + 4, 0xFFFFFFFFu, false, true, "the tile at column 1, row 0 lies outside the file", true},
        {"tile runs past the end", tile1 + 4, uint32_t(good.size()), false, true, "the tile at column 1, row 0 lies outside the file", true},
        {"tile of no known format", tile1, l.indexOffset, false, true, "the tile at column 1, row 0 does not decode (not a picture in any known format)", true},  // points at the index table
        {"tile shorter than a signature", tile1 + 4, 9, false, true, "the tile at column 1, row 0 does not decode (not a picture in any known format)", true},
        {"preview outside", l.indexOffset, 0xFFFFFFF0u, true, false, "", true},
        {"preview length huge", l.indexOffset + 4, 0xFFFFFFFFu, true, false, "", true},
        {"picture width 0", 48, 0, false, true, "the first level has no tiles or no picture size", false},
        {"tile width 0", 32, 0, false, true, "the first level's tile grid does not cover its picture", false},
        {"tile width not matching the grid", 32, 0x80000000u, false, true, "the first level's tile grid does not cover its picture", false},
        {"tile height not matching the grid", 36, 100, false, true, "the first level's tile grid does not cover its picture", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteWithField(good, c.at, c.value);
        CTileMapReader reader(nullptr);
        // Starts from a picture with known content, so that a read which fails halfway but has
        // already changed its target is noticed.
        CxImage picture = Sentinel();
        const Status read = reader.ReadMosaic(path.string(), picture);
        EXPECT_EQ(read.ok(), c.mosaic);
        if (!c.mosaic) {
            // Each case must fail for its own reason; a refusal caught by some other check gives
            // another text and shows up here.
            EXPECT_EQ(read.Message(), std::string("not a ZMT2 file the reader accepts: ") + c.damage);
            EXPECT_TRUE(SameAsSentinel(picture));
        }
        CxImage preview;
        // Checked apart from the mosaic: damage to tile 1 leaves the preview readable, and a
        // damaged preview entry leaves the mosaic readable.
        EXPECT_EQ(reader.ReadPreview(path.string(), preview).ok(), c.preview);
        const Status opened = reader.OpenTiles(path.string());
        EXPECT_EQ(opened.ok(), c.tiles) << opened.Message();
        if (!c.tiles) {
            EXPECT_EQ(opened.Message(), std::string("not a ZMT2 file the reader accepts: ") + c.damage);
            // After a refusal no level may be on offer, since callers find the tiles to read
            // through Levels().
            EXPECT_TRUE(reader.Levels().empty());
        }
    }
}

TEST_F(ReaderTest, TruncatedFilesAreRefused) {
    const std::vector<uint8_t> good = HandMadeFile(257);
    const Level l = Record(good, 0);
    const size_t previewEnd = l.indexOffset;  // the preview ends where the index begins
    // The cuts lie on both sides of the file's borders: 444 is where the level records begin, and
    // 1084 = 444 + 16 * 40 is where they end. previewEnd + 4 leaves half of index entry 0,
    // previewEnd + 8 the whole of it.
    const size_t cuts[] = {0, 3, 40, 443, 444, 1083, 1084, previewEnd - 1, previewEnd + 4, previewEnd + 8,
                           l.prefixOffset - 1, good.size() / 2 + 500, good.size() - 1};
    for (size_t cut : cuts) {
        SCOPED_TRACE(cut);
        testdata::WriteFile(path, std::vector<uint8_t>(good.begin(), good.begin() + cut));
        CTileMapReader reader(nullptr);
        CxImage picture = Sentinel();
        // Even the cut of a single byte must fail, as it shortens the last tile, and the mosaic
        // needs all four.
        EXPECT_FALSE(reader.ReadMosaic(path.string(), picture));
        EXPECT_TRUE(SameAsSentinel(picture));
        CxImage preview;
        // The preview bytes come before the index, but their offset and length are in entry 0, so
        // the preview is readable once those 8 bytes are there.
        EXPECT_EQ(reader.ReadPreview(path.string(), preview).ok(), cut >= previewEnd + 8);
        // Single tiles need the whole index and the shared bytes; the tiles are checked one by one.
        const Status opened = reader.OpenTiles(path.string());
        EXPECT_EQ(opened.ok(), cut >= l.prefixOffset + l.prefixLength);
        // A file of no bytes has a reason of its own, apart from one that is cut short.
        EXPECT_EQ(opened.reason(), cut == 0 ? Reason::EmptyFile : opened.ok() ? Reason::None : Reason::NotAZmt2);
    }
    CxImage picture;
    CTileMapReader reader(nullptr);
    EXPECT_FALSE(reader.ReadMosaic((dir / "missing.zmt2").string(), picture));
    EXPECT_FALSE(reader.ReadPreview((dir / "missing.zmt2").string(), picture));
    // A file that cannot be opened is reported as a system failure and not as a damaged map.
    EXPECT_EQ(reader.OpenTiles((dir / "missing.zmt2").string()).reason(), Reason::System);
}

// True-colour and indexed tiles in one level: the file is refused, not pasted.
TEST_F(ReaderTest, TrueColourAndIndexedTilesAreRefused) {
    std::vector<std::vector<uint8_t>> tiles;
    for (const Rgb& c : kTileColours) tiles.push_back(SolidPng(160, 160, c));
    CxImage grey;
    ASSERT_TRUE(grey.Create(160, 160, 8));
    std::vector<uint8_t> greyBytes;
    ASSERT_TRUE(grey.Encode(greyBytes, ImageTypeBmp));
    // The odd tile is the third, so two true-colour tiles have been accepted before the clash is
    // met; the caller's picture must be unchanged even then. A BMP among PNG tiles is no obstacle
    // in itself, as each tile is recognised by its own signature.
    tiles[2] = greyBytes;
    testdata::WriteFile(path, BuildFile(257, 250, 250, 160, 160, 2, 2, tiles, {}));
    CTileMapReader reader(nullptr);
    CxImage picture = Sentinel();
    EXPECT_FALSE(reader.ReadMosaic(path.string(), picture));
    EXPECT_TRUE(SameAsSentinel(picture));
}

// Tiles of another writer may carry small colour tables: 1- and 4-bit tiles next to 8-bit
// ones are pasted index by index, whichever comes first.
TEST_F(ReaderTest, SmallPaletteTilesArePastedIndexByIndex) {
    std::vector<Rgb> palette(256);
    // Red equals the index, so all 256 colours differ and a wrong index shows as a wrong colour.
    for (size_t i = 0; i < palette.size(); ++i) palette[i] = Rgb{uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)};
    const uint32_t side = 32;
    // Tile t's pixel (x, y) has index (x + y + t) modulo its palette size.
    auto tileBytes = [&](uint32_t t, size_t colours) {
        std::vector<uint8_t> indices(size_t(side) * side);
        for (uint32_t y = 0; y < side; ++y)
            for (uint32_t x = 0; x < side; ++x) indices[size_t(y) * side + x] = uint8_t((x + y + t) % colours);
        // A smaller palette is the beginning of the full one, so an index means the same colour in
        // every tile and pasting indices unchanged gives the right picture.
        return EncodePalettePngDirect(side, side, std::vector<Rgb>(palette.begin(), palette.begin() + colours), indices);
    };
    // Each list gives the colours of tiles 0 to 3. The first tile is in turn a 1-bit, an 8-bit and
    // a 4-bit one, to show that it does not settle the mosaic's depth.
    const std::vector<std::vector<size_t>> orders = {{2, 256, 16, 256}, {256, 16, 2, 256}, {16, 2, 256, 2}};
    for (const auto& colours : orders) {
        SCOPED_TRACE(testing::Message() << "first tile of " << colours[0] << " colours");
        std::vector<std::vector<uint8_t>> tiles;
        for (uint32_t t = 0; t < 4; ++t) {
            tiles.push_back(tileBytes(t, colours[t]));
            CxImage decoded;
            ASSERT_TRUE(decoded.Decode(tiles.back().data(), tiles.back().size(), ImageTypePng));
            // Makes sure that the tiles really decode to 1, 4 and 8 bits; if the decoder widened
            // them all to 8, the test would pass without trying anything.
            ASSERT_EQ(decoded.GetBpp(), colours[t] == 2 ? 1u : colours[t] == 16 ? 4u : 8u);
        }
        testdata::WriteFile(path, BuildFile(257, 2 * side, 2 * side, side, side, 2, 2, tiles, {}));
        CTileMapReader reader(nullptr);
        CxImage mosaic;
        ASSERT_TRUE(reader.ReadMosaic(path.string(), mosaic));
        ASSERT_EQ(mosaic.GetBpp(), 8u);
        for (uint32_t t = 0; t < 4; ++t) {
            for (uint32_t y = 0; y < side; ++y) {
                for (uint32_t x = 0; x < side; ++x) {
                    const size_t index = (x + y + t) % colours[t];
                    // For example, pixel (20, 10) of tile 2 with 16 colours has index (20 + 10 +
                    // 2) % 16 = 0 and must appear at (20, 42) in the mosaic.
                    ASSERT_EQ(PixelAt(mosaic, side * (t % 2) + x, side * (t / 2) + y), palette[index])
                        << "tile " << t << " pixel " << x << "," << y;
                }
            }
        }
    }
}

// Random damage to the header and the index: any result, but never a crash or a read
// outside the file (the sanitizer build watches).
TEST_F(ReaderTest, RandomDamageNeverCrashes) {
    const std::vector<uint8_t> good = HandMadeFile(257);
    // The prefix follows the index, so the damage can fall on the header, the level records, the
    // preview and the index, but not on the tile bodies.
    const size_t tableEnd = Record(good, 0).prefixOffset;
    // The seed is fixed and the standard defines this generator's sequence, so a failing round can
    // be repeated exactly.
    std::mt19937 random(12345);
    int mosaics = 0;
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> f = good;
        // One to four bytes are hit in a round, by turns.
        for (int k = 0; k < 1 + round % 4; ++k) {
            const size_t at = random() % tableEnd;
            // About half of the hits flip a single bit, which gives values close to the good ones;
            // the others put in a random byte.
            f[at] = uint8_t(random() % 2 ? f[at] ^ (1u << (random() % 8)) : random());
        }
        testdata::WriteFile(path, f);
        CTileMapReader reader(nullptr);
        CxImage picture, preview;
        // Success is allowed but not required; a mosaic that is returned must at least be a valid
        // picture.
        if (reader.ReadMosaic(path.string(), picture)) {
            ++mosaics;
            EXPECT_TRUE(picture.IsValid());
        }
        reader.ReadPreview(path.string(), preview);
    }
    EXPECT_GT(mosaics, 0);  // damage in unused parts still reads
}

// --- single tiles ---

std::vector<uint8_t> TileBytesOf(const CxImage& p) {
    // Gives red, green and blue for each pixel, top row first, the same order in which the test
    // below lays out the separately decoded pixels.
    std::vector<uint8_t> out;
    for (uint32_t y = 0; y < p.GetHeight(); ++y)
        for (uint32_t x = 0; x < p.GetWidth(); ++x) {
            const Rgb c = PixelAt(p, x, y);
            out.insert(out.end(), {c.r, c.g, c.b});
        }
    return out;
}

// The stored levels of written files, each with the picture size the writer gave it, and
// every tile read alone equal to its bytes decoded apart from the product.
TEST_F(ReaderTest, TileReadsGiveEveryStoredLevelAndItsTiles) {
    // The position is the level's place in the file's table, not its index in Levels(): with mask
    // 253 position 1 is absent, so position 2 is the reader's level 1.
    struct Expected {
        int position;
        uint32_t width, height, across, down;
    };
    // Each size is derived from the stored level before it and cut to whole pixels: 530 gives 132
    // at 25 %, and 132 * 10 / 25 = 52 at 10 %, where 10 % of 530 would be 53. In the second case 7
    // x 2 at 5 % would become 2 x 0 at 2 %, so it stays 7 x 2, and 1 % halves that to 3 x 1.
    struct Case {
        const char* name;
        uint32_t width, height, tile, mask;
        std::vector<Expected> levels;
    } cases[] = {
        {"default levels", 530, 310, 64, 253,
         {{0, 530, 310, 9, 5}, {2, 132, 77, 3, 2}, {3, 52, 30, 1, 1}, {4, 26, 15, 1, 1}, {5, 10, 6, 1, 1}, {6, 5, 3, 1, 1}}},
        // At 2 % a side would be 0: that level keeps the size of the one before.
        {"a side shrinks to nothing", 150, 40, 32, 127,
         {{0, 150, 40, 5, 2}, {1, 75, 20, 3, 1}, {2, 37, 10, 2, 1}, {3, 14, 4, 1, 1}, {4, 7, 2, 1, 1}, {5, 7, 2, 1, 1},
          {6, 3, 1, 1, 1}}},
        {"first level only", 200, 100, 64, 0, {{0, 200, 100, 4, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WritePalettePicture(c.width, c.height, 9, c.tile, c.mask);
        // The raw bytes are kept, so that the expected values come from the file itself and not
        // from the reader under test.
        const std::vector<uint8_t> file = testdata::ReadFile(path);

        CTileMapReader reader(nullptr);
        ASSERT_TRUE(reader.OpenTiles(path.string()).ok());
        EXPECT_EQ(reader.PictureWidth(), c.width);
        EXPECT_EQ(reader.PictureHeight(), c.height);
        EXPECT_TRUE(reader.LevelsLeftOut().empty());
        ASSERT_EQ(reader.Levels().size(), c.levels.size());
        for (size_t i = 0; i < c.levels.size(); ++i) {
            const Expected& e = c.levels[i];
            const TileLevel& level = reader.Levels()[i];
            SCOPED_TRACE(testing::Message() << "level at position " << e.position);
            EXPECT_EQ(level.position, e.position);
            EXPECT_EQ(level.record.zoom, Record(file, e.position).zoom);
            EXPECT_EQ(level.width, e.width);
            EXPECT_EQ(level.height, e.height);
            ASSERT_EQ(level.record.tilesAcross, e.across);
            ASSERT_EQ(level.record.tilesDown, e.down);
            for (uint32_t r = 0; r < e.down; ++r) {
                for (uint32_t col = 0; col < e.across; ++col) {
                    const TileRead tile = reader.ReadTile(i, col, r);
                    ASSERT_TRUE(tile.status.ok()) << tile.status.Message();
                    EXPECT_EQ(tile.type, ImageTypeGif);
                    const Level l = Record(file, e.position);
                    // Tiles are numbered row by row from the level's first tile entry: with 9
                    // columns, row 2, column 3 is 2 * 9 + 3 = 21 entries further on.
                    const Entry entry = IndexEntryOf(file, l, l.firstTileEntry + r * l.tilesAcross + col);
                    EXPECT_EQ(tile.prefixLength, 784u);
                    // The index counts a tile's own bytes; the shared prefix is not part of that
                    // length and is reported separately.
                    EXPECT_EQ(tile.bodyLength, entry.length);
                    // Mind the order of the arguments: TileBytes takes the row before the column,
                    // while ReadTile takes the column first.
                    const Decoded direct = DecodeGifDirect(TileBytes(file, l, r, col));
                    ASSERT_TRUE(direct.ok);
                    std::vector<uint8_t> expected;
                    for (const Rgb& p : direct.pixels) expected.insert(expected.end(), {p.r, p.g, p.b});
                    ASSERT_EQ(TileBytesOf(tile.picture), expected) << "tile " << col << "," << r;
                }
            }
        }
    }
}

// One damaged tile gives its own reason; the others still read.
TEST_F(ReaderTest, ADamagedTileGivesItsReason) {
    const std::vector<uint8_t> good = HandMadeFile(257);
    const Level l = Record(good, 0);
    const uint32_t tile1 = l.indexOffset + 8 * 17;
    const Entry body = IndexEntryOf(good, l, 17);
    // Damage is a function and not a single field, because some cases change the picture bytes or
    // add to the end of the file. Faults in range, length or size give TileDamaged; bytes that are
    // no picture or a broken one keep the decoder's reason.
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> damage;
        Reason reason;
        std::string message;  // empty: any
    } cases[] = {
        {"outside the file", [&](auto& f) { SetU32(f, tile1, 0xFFFFFF00u); }, Reason::TileDamaged,
         "the tile is damaged: it lies outside the file"},
        {"runs past the end", [&](auto& f) { SetU32(f, tile1 + 4, uint32_t(f.size())); }, Reason::TileDamaged,
         "the tile is damaged: it lies outside the file"},
        {"empty", [&](auto& f) { SetU32(f, tile1 + 4, 0); }, Reason::TileDamaged,
         "the tile is damaged: it holds only 0 bytes"},
        {"no known format", [&](auto& f) { SetU32(f, tile1, l.indexOffset); }, Reason::NotAPicture,
         "not a picture in any known format"},
        {"damaged picture", [&](auto& f) { f[body.offset + body.length - 20] ^= 0x5A; }, Reason::BadPicture, ""},
        {"another size", [&](auto& f) {
             const std::vector<uint8_t> small = SolidPng(100, 160, Rgb{1, 1, 1});
             // The offset has to be taken before the insert, while the file's size is still the
             // place where the new tile will begin. Adding at the end moves nothing, so the other
             // tiles keep their offsets.
             SetU32(f, tile1, uint32_t(f.size()));
             SetU32(f, tile1 + 4, uint32_t(small.size()));
             f.insert(f.end(), small.begin(), small.end());
         },
         Reason::TileDamaged, "the tile is damaged: it is 100 x 160 pixels, not 160 x 160"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> f = good;
        c.damage(f);
        testdata::WriteFile(path, f);
        CTileMapReader reader(nullptr);
        // Opening must succeed in every case, since the tiles are checked when they are read.
        ASSERT_TRUE(reader.OpenTiles(path.string()).ok());
        // The arguments are level, column and row, so this is the tile of index entry 17, the one
        // damaged above.
        const TileRead bad = reader.ReadTile(0, 1, 0);
        EXPECT_EQ(bad.status.reason(), c.reason);
        EXPECT_FALSE(bad.status.Message().empty());
        if (!c.message.empty()) {
            EXPECT_EQ(bad.status.Message(), c.message);
        }
        // A failed read must not hand out a half-decoded picture along with its reason.
        EXPECT_FALSE(bad.picture.IsValid());
        // The same reader goes on to the other three tiles, so a failure must not spoil its state
        // for later reads.
        for (uint32_t t : {0u, 2u, 3u}) {
            const TileRead tile = reader.ReadTile(0, t % 2, t / 2);
            ASSERT_TRUE(tile.status.ok()) << t << ": " << tile.status.Message();
            EXPECT_EQ(PixelAt(tile.picture, 1, 0), kTileColours[t]);
            EXPECT_EQ(PixelAt(tile.picture, 0, 0), (Rgb{1, 2, 3}));
        }
        // Counted through row by row, column 2 of row 0 would be the sound tile at column 0, row
        // 1. The column must therefore be checked against the grid and not just the entry against
        // the index.
        EXPECT_EQ(reader.ReadTile(0, 2, 0).status.reason(), Reason::TileDamaged);  // no such tile
    }
}

// A damaged further level is left out and named; the levels after it keep their sizes.
TEST_F(ReaderTest, ADamagedFurtherLevelIsLeftOut) {
    WritePalettePicture(530, 310, 4, 64);
    const std::vector<uint8_t> good = testdata::ReadFile(path);
    // Positions 2 and 3 of the table, at bytes 524 and 564.
    const size_t record25 = 444 + 40 * 2, record10 = 444 + 40 * 3;
    // Within a record the zoom is at byte 0, the prefix length at 8, the index offset at 12 and
    // the number of columns at 32. The positions are the levels that must remain, with 1 missing
    // throughout because mask 253 does not store it.
    struct Case {
        const char* name;
        size_t at;
        uint32_t value;
        std::vector<int> positions;
        std::string leftOut;
    } cases[] = {
        {"index outside", record25 + 12, 0xFFFFFFF0u, {0, 3, 4, 5, 6}, "level 25 %: its index lies outside the file"},
        {"shared bytes outside", record10 + 8, 0xFFFFFFF0u, {0, 2, 4, 5, 6}, "level 10 %: its shared bytes lie outside the file"},
        {"another zoom", record10, 999, {0, 2, 4, 5, 6}, "level 10 %: its zoom is 999"},
        {"no tiles", record25 + 32, 0, {0, 3, 4, 5, 6}, "level 25 %: it has no tiles"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteWithField(good, c.at, c.value);
        CTileMapReader reader(nullptr);
        // Damage to a further level does not refuse the file, unlike the same damage to the first
        // level.
        ASSERT_TRUE(reader.OpenTiles(path.string()).ok());
        std::vector<int> positions;
        for (const TileLevel& level : reader.Levels()) positions.push_back(level.position);
        EXPECT_EQ(positions, c.positions);
        EXPECT_EQ(reader.LevelsLeftOut(), std::vector<std::string>{c.leftOut});
        // The widths go 530, 132, 52, 26, 10, 5 from level to level.
        EXPECT_EQ(reader.Levels().back().width, 5u);  // 1 %, as without the damage
        // ReadTile takes the index in Levels(), which closes up over the gap: the 1 % level is at
        // position 6 in the file but is index 4 here.
        EXPECT_TRUE(reader.ReadTile(reader.Levels().size() - 1, 0, 0).status.ok());
    }
}

// Tiles are read on the viewer's worker threads at once, and after the current folder has
// changed.
TEST_F(ReaderTest, TilesReadOnSeveralThreadsAndFromAnyFolder) {
    WritePalettePicture(700, 500, 6, 64);

    const fs::path before = fs::current_path();
    // The file is opened by a relative name that is valid in this folder alone, and the tiles are
    // read after the folder has changed back; a reader that opened the bare name again would not
    // find it.
    fs::current_path(dir.path());
    CTileMapReader reader(nullptr);
    const Status opened = reader.OpenTiles("map.zmt2");
    // Restored before the check of the result, so that a failed open does not leave the following
    // tests in a temporary folder.
    fs::current_path(before);
    ASSERT_TRUE(opened.ok()) << opened.Message();

    struct Key {
        size_t level;
        uint32_t column, row;
    };
    // 700 x 500 gives 88 tiles of 64 x 64 at the first level and 6, 2, 1, 1 and 1 at the further
    // ones, 99 keys in all.
    std::vector<Key> keys;
    std::vector<std::vector<uint8_t>> expected;
    for (size_t i = 0; i < reader.Levels().size(); ++i)
        for (uint32_t r = 0; r < reader.Levels()[i].record.tilesDown; ++r)
            for (uint32_t c = 0; c < reader.Levels()[i].record.tilesAcross; ++c) {
                keys.push_back(Key{i, c, r});
                const TileRead tile = reader.ReadTile(i, c, r);
                ASSERT_TRUE(tile.status.ok()) << tile.status.Message();
                // Read on one thread first, as the yardstick for the reads that run at once.
                expected.push_back(TileBytesOf(tile.picture));
            }
    // Each thread counts in its own element, so the counters need no lock.
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it while the threads run; the rest is
        // shared by reference and must outlive them.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round)
                for (size_t k = 0; k < keys.size(); ++k) {
                    // The threads start 13 keys apart and move in steps of 7, so they read
                    // different tiles at the same time. As 7 and 99 have no common factor, each
                    // round still visits every key once.
                    const size_t at = (k * 7 + size_t(t) * 13 + size_t(round)) % keys.size();
                    const TileRead tile = reader.ReadTile(keys[at].level, keys[at].column, keys[at].row);
                    if (!tile.status.ok() || TileBytesOf(tile.picture) != expected[at]) ++mismatches[size_t(t)];
                }
        });
    }
    // Every thread must be finished before the counters are read and before the reader and the
    // lists they refer to go out of scope.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

}  // namespace
