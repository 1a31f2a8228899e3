/*
 * Tests LoadMjp, which builds one mosaic out of encoded pictures, on files made in memory. Source
 * pictures are encoded to PNG or BMP bytes, BuildMjp packs them with their positions, and the
 * fixture's Load writes the file to a temporary folder and reads it back. Two counters then judge
 * the pixels: one compares a rectangle with the piece that should lie there, the other looks for
 * anything not white. Most failure tests load into a small palette picture and check that its
 * width survives.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "readers/MjpReader.h"
#include "support/MjpBytes.h"
#include "support/TestData.h"

namespace {

using mjpbytes::BuildMjp;
using mjpbytes::Piece;

std::vector<uint8_t> Encoded(const CxImage& image, int type) {
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(image.Encode(bytes, type));
    return bytes;
}

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb&) const = default;
};

// Colour at top-left picture coordinates.
Rgb At(const CxImage& image, uint32_t x, uint32_t y) {
    // GetPixelColor counts rows from the bottom, hence the flip: in a picture 256 high, y = 0 asks
    // for row 255.
    const CxPaletteEntry c = image.GetPixelColor(x, int64_t(image.GetHeight()) - 1 - y);
    return {c.red, c.green, c.blue};
}

// Counts mosaic pixels in [x0,x1) x [y0,y1) that differ from the piece's pixel at (x - px, y - py).
size_t Mismatches(const CxImage& mosaic, const CxImage& piece, uint32_t px, uint32_t py, uint32_t x0, uint32_t y0,
                  uint32_t x1, uint32_t y1) {
    // The subtraction x - px is unsigned, so the rectangle must not start before the piece's
    // corner. For a piece at (400, 200), mosaic pixel (511, 255) is compared with piece pixel
    // (111, 55).
    size_t wrong = 0;
    for (uint32_t y = y0; y < y1; ++y)
        for (uint32_t x = x0; x < x1; ++x) wrong += !(At(mosaic, x, y) == At(piece, x - px, y - py));
    return wrong;
}

size_t NonWhite(const CxImage& mosaic, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
    size_t count = 0;
    for (uint32_t y = y0; y < y1; ++y)
        for (uint32_t x = x0; x < x1; ++x) count += !(At(mosaic, x, y) == Rgb{255, 255, 255});
    return count;
}

class MjpReaderTest : public ::testing::Test {
protected:
    bool Load(const std::vector<uint8_t>& file, CxImage& image) {
        const auto path = m_dir / "mosaic.mjp";
        testdata::WriteFile(path, file);
        return LoadMjp(image, path.string()).ok();
    }
    testdata::TempDir m_dir;
    // Tests with both pictures need them to differ, or swapped or wrongly layered pieces would go
    // unseen.
    const CxImage m_a = testdata::MakeColourPicture(256, 256, 1);
    const CxImage m_b = testdata::MakeColourPicture(256, 256, 2);
};

TEST_F(MjpReaderTest, PiecesSideBySide) {
    CxImage mosaic;
    ASSERT_TRUE(Load(BuildMjp(512, 256, {{0, 0, Encoded(m_a, ImageTypePng)}, {256, 0, Encoded(m_b, ImageTypeBmp)}}),
                     mosaic));
    ASSERT_EQ(mosaic.GetWidth(), 512u);
    ASSERT_EQ(mosaic.GetHeight(), 256u);
    ASSERT_EQ(mosaic.GetBpp(), 24u);
    EXPECT_EQ(Mismatches(mosaic, m_a, 0, 0, 0, 0, 256, 256), 0u);
    EXPECT_EQ(Mismatches(mosaic, m_b, 256, 0, 256, 0, 512, 256), 0u);
}

TEST_F(MjpReaderTest, APieceStickingOutKeepsItsTopLeftPart) {
    CxImage mosaic;
    ASSERT_TRUE(Load(BuildMjp(512, 256, {{400, 200, Encoded(m_a, ImageTypePng)}}), mosaic));
    // Of the 256 x 256 piece, 512 - 400 = 112 columns and 256 - 200 = 56 rows fit. The white
    // checks cover the band above it and the strip to its left.
    EXPECT_EQ(Mismatches(mosaic, m_a, 400, 200, 400, 200, 512, 256), 0u);
    EXPECT_EQ(NonWhite(mosaic, 0, 0, 512, 200), 0u);
    EXPECT_EQ(NonWhite(mosaic, 0, 200, 400, 256), 0u);
}

TEST_F(MjpReaderTest, TheLaterOfTwoOverlappingPiecesWins) {
    CxImage mosaic;
    ASSERT_TRUE(Load(BuildMjp(400, 300, {{0, 0, Encoded(m_a, ImageTypePng)}, {100, 40, Encoded(m_b, ImageTypePng)}}),
                     mosaic));
    // The second piece covers columns 100 to 355 and rows 40 to 295 and must show in full. The
    // first stays visible left of column 100 and, up to column 255, above row 40.
    EXPECT_EQ(Mismatches(mosaic, m_b, 100, 40, 100, 40, 356, 296), 0u);
    EXPECT_EQ(Mismatches(mosaic, m_a, 0, 0, 0, 0, 100, 256), 0u);
    EXPECT_EQ(Mismatches(mosaic, m_a, 0, 0, 100, 0, 256, 40), 0u);
    EXPECT_EQ(NonWhite(mosaic, 356, 0, 400, 300), 0u);
    EXPECT_EQ(NonWhite(mosaic, 0, 296, 400, 300), 0u);
}

TEST_F(MjpReaderTest, PiecesOutsideAreSkippedAndUncoveredPixelsAreWhite) {
    CxImage white;
    ASSERT_TRUE(white.Create(4, 4, 24));
    for (uint32_t row = 0; row < 4; ++row) std::memset(white.GetBits(row), 0xFF, white.GetEffWidth());
    // The pieces lie to the right, directly below the last row (y = 256 in a height of 256), and
    // far out, where adding 256 to 0xFFFFFFF0 in 32 bits would wrap to 240 and seem to reach into
    // the mosaic.
    const std::vector<Piece> outside = {{600, 0, Encoded(m_a, ImageTypePng)},
                                           {0, 256, Encoded(m_b, ImageTypePng)},
                                           {0xFFFFFFF0u, 0xFFFFFFF0u, Encoded(m_b, ImageTypeBmp)}};
    std::vector<Piece> pieces = outside;
    pieces.push_back({510, 254, Encoded(white, ImageTypeBmp)});  // on the mosaic, partly
    CxImage mosaic;
    ASSERT_TRUE(Load(BuildMjp(512, 256, pieces), mosaic));
    ASSERT_EQ(mosaic.GetWidth(), 512u);
    EXPECT_EQ(NonWhite(mosaic, 0, 0, 512, 256), 0u);

    // No piece on the mosaic (all outside, a count of 0 or below): no picture, nothing touched.
    std::vector<std::vector<uint8_t>> files = {BuildMjp(512, 256, outside)};
    for (int32_t count : {0, -5}) {
        std::vector<uint8_t> file = BuildMjp(30, 20, {});
        // The record count is a little-endian 32-bit field at byte 24; -5 becomes the bytes FB FF
        // FF FF.
        for (int i = 0; i < 4; ++i) file[24 + i] = uint8_t(uint32_t(count) >> (8 * i));
        files.push_back(file);
    }
    for (const auto& file : files) {
        CxImage untouched = testdata::MakePalettePicture(3, 2);
        EXPECT_FALSE(Load(file, untouched));
        EXPECT_EQ(untouched.GetWidth(), 3u);
    }
}

TEST_F(MjpReaderTest, PalettePiecesAreRaisedTo24Bits) {
    const CxImage palette = testdata::MakePalettePicture(64, 32);
    for (int type : {ImageTypePng, ImageTypeBmp}) {
        SCOPED_TRACE(type);
        CxImage mosaic;
        ASSERT_TRUE(Load(BuildMjp(100, 50, {{10, 5, Encoded(palette, type)}}), mosaic));
        ASSERT_EQ(mosaic.GetBpp(), 24u);
        // Both sides are compared as colours, not indices, so the differing depths do not matter.
        // The 64 x 32 piece at (10, 5) ends before column 74 and row 37.
        EXPECT_EQ(Mismatches(mosaic, palette, 10, 5, 10, 5, 74, 37), 0u);
    }
}

TEST_F(MjpReaderTest, DataBaseIsAddedToEveryPieceOffset) {
    // Ten bytes of other data before the pieces: the offsets count from there.
    std::vector<uint8_t> file = BuildMjp(256, 256, {{0, 0, Encoded(m_a, ImageTypePng)}});
    // The 28-byte header and the single 24-byte record end here. The record keeps its old offset,
    // so the first load meets the 0xAB filler where the PNG signature should be.
    file.insert(file.begin() + 28 + 24, 10, 0xAB);
    CxImage mosaic;
    EXPECT_FALSE(Load(file, mosaic));
    // The piece now starts 10 bytes later, which the data base accounts for.
    file[8] = 10;
    ASSERT_TRUE(Load(file, mosaic));
    EXPECT_EQ(Mismatches(mosaic, m_a, 0, 0, 0, 0, 256, 256), 0u);
}

TEST_F(MjpReaderTest, OneUndecodablePieceFailsTheWholeFile) {
    const std::vector<uint8_t> good = Encoded(m_a, ImageTypePng);
    std::vector<uint8_t> brokenPng = good;
    brokenPng.resize(60);  // signature right, data cut
    std::vector<uint8_t> bareJpeg = {0xFF, 0xD8, 0xFF, 0xDB, 0, 0x43, 0, 1, 2, 3, 4, 5, 6, 7};
    std::vector<uint8_t> icon = {0, 0, 1, 0, 1, 0, 16, 16, 0, 0, 1, 0, 32, 0, 0, 0};
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
        {"random bytes", std::vector<uint8_t>(200, 0x5C)},
        {"cut PNG", brokenPng},
        {"JPEG without JFIF or Exif", bareJpeg},
        {"icon", icon},
        {"shorter than a signature", {'B', 'M', 0}},
        {"empty", {}},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        // The bad piece goes before, between and after the good ones, so good pieces ahead of it
        // must not leave a partial mosaic in the target.
        for (size_t position : {0, 1, 2}) {
            std::vector<Piece> pieces = {{0, 0, good}, {100, 0, good}};
            pieces.insert(pieces.begin() + position, Piece{50, 50, bytes});
            CxImage target = testdata::MakePalettePicture(7, 7);
            EXPECT_FALSE(Load(BuildMjp(400, 300, pieces), target)) << position;
            EXPECT_EQ(target.GetWidth(), 7u);
        }
    }
}

TEST_F(MjpReaderTest, DamagedFilesFailWithTheTargetUntouched) {
    const std::vector<uint8_t> small = Encoded(testdata::MakeColourPicture(8, 8), ImageTypeBmp);
    const std::vector<uint8_t> good = BuildMjp(40, 30, {{0, 0, small}, {16, 8, small}});
    CxImage check;
    // The undamaged file has to load, or the failures below would prove nothing.
    ASSERT_TRUE(Load(good, check));

    // The last piece's data ends the file: every cut loses part of a record or a piece.
    const auto path = m_dir / "cut.mjp";
    for (size_t length = 0; length < good.size(); ++length) {
        testdata::WriteFile(path, std::vector<uint8_t>(good.begin(), good.begin() + length));
        CxImage target = testdata::MakePalettePicture(7, 7);
        EXPECT_FALSE(LoadMjp(target, path.string())) << length;
        EXPECT_EQ(target.GetWidth(), 7u);
    }

    // Each case starts from a fresh copy of the good file, so patches do not add up; the value is
    // stored little-endian and the length stays the same.
    auto patched = [&](size_t at, uint32_t value) {
        std::vector<uint8_t> f = good;
        const uint8_t bytes[4] = {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
        std::copy(bytes, bytes + 4, f.begin() + std::ptrdiff_t(at));
        return f;
    };
    const size_t record1 = 28 + 24;
    // The header fields patched are the data base at 8, width at 16, height at 20 and record count
    // at 24; in a record, the offset is at +16 and the length at +20. A count of 3 would put a
    // third record at bytes 76 to 99, where piece data already lies. The second piece ends the
    // file, so one extra byte of length is enough to run past it.
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
        {"more records than the file holds", patched(24, 3)},
        {"absurd record count", patched(24, 0x7FFFFFFF)},
        {"data base past the end", patched(8, 0xFFFFFF00u)},
        {"piece offset past the end", patched(record1 + 16, uint32_t(good.size()))},
        {"piece longer than the file", patched(record1 + 20, 0xFFFFFFFFu)},
        {"piece running past the end", patched(record1 + 20, uint32_t(small.size() + 1))},
        {"absurd mosaic", patched(16, 0x7FFFFFFF)},
        {"zero width", patched(16, 0)},
        {"zero height", patched(20, 0)},
    };
    for (const auto& [name, file] : cases) {
        SCOPED_TRACE(name);
        CxImage target = testdata::MakePalettePicture(7, 7);
        EXPECT_FALSE(Load(file, target));
        EXPECT_EQ(target.GetWidth(), 7u);
    }
    CxImage target;
    EXPECT_FALSE(LoadMjp(target, (m_dir / "missing.mjp").string()));
}

}  // namespace
