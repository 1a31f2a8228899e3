/*
 * Checks LoadOzf2 and OzfMapVariant on OZFx3 maps made in memory. A builder makes an OZF2 map,
 * EncryptOzf2 turns it into OZFx3 with a chosen k0, key and filler, and the bytes go to a
 * temporary folder for the reader to load by path. The plain OZF2 map is the reference: its image,
 * message and warnings are what the encrypted one must give. KeyCases feeds both that comparison
 * and the one against gdal_translate, which does not rely on this reader's own OZF2 results.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "readers/ImageLoader.h"
#include "readers/Ozf2Reader.h"
#include "support/Ozf2Bytes.h"
#include "support/Ozfx3Bytes.h"
#include "support/TestData.h"

namespace {

using ozf2bytes::BuildOzf2;
using ozf2bytes::BuildOzf2Levels;
using ozf2bytes::Ozf2LevelShape;
using ozf2bytes::Tiles;
using ozfx3bytes::EncryptOzf2;

// The results of one load held by value, so they stay comparable after the next ReadMap writes
// over the file they came from.
struct Read {
    bool ok = false;
    std::string message;
    ReaderWarnings warnings;
    CxImage image;
};

// Writes the bytes and loads them back through the path. What the load prints to stderr is
// captured and dropped. The capture has to end before the next call, because googletest allows one
// stderr capture at a time.
Read ReadMap(const testdata::TempDir& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
    const auto path = dir / name;
    testdata::WriteFile(path, bytes);
    Read read;
    ::testing::internal::CaptureStderr();
    const Status status = LoadOzf2(read.image, path.string(), &read.warnings);
    ::testing::internal::GetCapturedStderr();
    read.ok = status.ok();
    read.message = status.Message();
    return read;
}

// Three levels, as map tools write them: the full picture, then smaller ones.
std::vector<uint8_t> ThreeLevels(int width, int height, int across, int down) {
    // The grid halves rounding up while the size halves rounding down: 300 by 200 on 5 by 4 tiles
    // is followed by 150 by 100 on 3 by 2, so 6 tiles. The third level is 64 by 64 on one tile
    // whatever the arguments.
    return BuildOzf2Levels({{width, height, across, down, Tiles(across * down), 0x11},
                            {width / 2, height / 2, (across + 1) / 2, (down + 1) / 2,
                             Tiles((across + 1) / 2 * ((down + 1) / 2)), 0x22},
                            {64, 64, 1, 1, Tiles(1), 0x33}});
}

struct KeyCase {
    uint8_t k0, key;
    size_t filler;
    std::vector<uint8_t> map;
    bool gdalReads = true;  // GDAL refuses a map declared larger than its grid
};

// A tile is 64 pixels a side, so 625 by 480 on 11 by 9 tiles lies inside 704 by 576, while 300 by
// 70 exceeds the 128 by 64 of its 2 by 1 grid. The first and fifth cases have key equal to k0 +
// 0x8A modulo 256 (0x90 gives 0x1A) and the others do not, so a reader that assumed one fixed
// difference would fail here.
std::vector<KeyCase> KeyCases() {
    return {
        {0x3C, uint8_t(0x3C + 0x8A), 0x94, BuildOzf2(128, 64, 2, 1, Tiles(2))},
        {0x00, 0x00, 0xFF, BuildOzf2(100, 150, 2, 3, Tiles(6), 0x5A)},
        {0xFF, 0xFF, 0xA0, BuildOzf2(625, 480, 11, 9, Tiles(99))},   // declared size inside a larger grid
        {0x71, 0x05, 0x94, BuildOzf2(300, 70, 2, 1, Tiles(2)), false},  // wider than the grid: read whole, warned
        {0x90, 0x1A, 0xC8, ThreeLevels(300, 200, 5, 4)},
        {0x12, 0xE7, 0x94, ThreeLevels(64, 64, 1, 1)},
    };
}

// An OZFx3 map gives what the OZF2 map it was made from gives: size, palette, pixels, warnings.
TEST(Ozfx3Reader, ReadsAsItsOzf2Source) {
    testdata::TempDir dir;
    for (const KeyCase& c : KeyCases()) {
        SCOPED_TRACE("k0 " + std::to_string(c.k0) + ", key " + std::to_string(c.key) + ", filler " + std::to_string(c.filler));
        // Read before the inner loop, whose last name is also map.ozf2 and puts encrypted bytes
        // over this file.
        const Read plain = ReadMap(dir, "map.ozf2", c.map);
        ASSERT_TRUE(plain.ok) << plain.message;
        // The same bytes go under three extensions, the last that of a plain map, so the content
        // has to decide how the file is read.
        for (const char* name : {"map.ozfx3", "map.ozf3", "map.ozf2"}) {
            SCOPED_TRACE(name);
            const Read encrypted = ReadMap(dir, name, EncryptOzf2(c.map, c.k0, c.key, c.filler));
            EXPECT_TRUE(encrypted.ok) << encrypted.message;
            EXPECT_EQ(encrypted.warnings, plain.warnings);
            EXPECT_TRUE(testdata::SamePicture(encrypted.image, plain.image));
        }
    }
}

// A damaged tile stops the read where it stops an OZF2 map's, with the tiles before it kept.
TEST(Ozfx3Reader, DamagedTilesAreRecoveredAsInOzf2) {
    testdata::TempDir dir;
    ozf2bytes::Ozf2Layout layout;
    const std::vector<uint8_t> map = BuildOzf2(128, 128, 2, 2, Tiles(4), 0, &layout);
    const Read good = ReadMap(dir, "good.ozf2", map);
    ASSERT_TRUE(good.ok);
    // Tile 1 starts where tile 0's stream ends; damage a byte inside its encrypted head and
    // one after it.
    const size_t tile1 = map[layout.levelHeader + 1040] | size_t(map[layout.levelHeader + 1041]) << 8;
    for (size_t at : {tile1 + 1, tile1 + 20}) {
        SCOPED_TRACE(at);
        std::vector<uint8_t> damaged = map;
        // The damage goes in before encryption, so both reads meet the same broken stream. XOR
        // with a nonzero value is sure to change the byte.
        damaged[at] ^= 0x5A;
        const Read plain = ReadMap(dir, "map.ozf2", damaged);
        const Read encrypted = ReadMap(dir, "map.ozfx3", EncryptOzf2(damaged, 0x44, 0xCE, 0x9A));
        EXPECT_FALSE(plain.ok);
        EXPECT_EQ(encrypted.message, plain.message);
        // The text is spelled out because two equal messages could both be the wrong one.
        EXPECT_EQ(encrypted.message, "not an OZF map the reader accepts: tile 1 does not decode; the map stops there");
        EXPECT_TRUE(testdata::SamePicture(encrypted.image, plain.image));
        // Differing from the undamaged picture shows that the lost tiles are really missing from
        // the image.
        EXPECT_FALSE(testdata::SamePicture(encrypted.image, good.image));
    }
}

TEST(Ozfx3Reader, MapsThatCannotBeReadAreRefusedWithTheirReason) {
    testdata::TempDir dir;
    const std::vector<uint8_t> map = BuildOzf2(128, 64, 2, 1, Tiles(2));
    ozfx3bytes::Ozfx3Layout layout;
    const std::vector<uint8_t> good = EncryptOzf2(map, 0x20, 0xAA, 0x94, &layout);
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        std::string message;
    };
    std::vector<Case> cases;
    // Each call starts from a fresh copy of the good file, so a case holds just its own change.
    // The offset is not checked and must lie inside the file.
    auto changed = [&](size_t at, uint8_t value) {
        std::vector<uint8_t> file = good;
        file[at] = value;
        return file;
    };
    const std::string kUndecryptable = "not an OZF map the reader accepts: the map cannot be decrypted";
    const std::string kOzf4 = "not an OZF map the reader accepts: OZF4 maps are not supported";
    // No key gives the picture header size 40, depth 1 and 8 bits a pixel.
    cases.push_back({"header size", changed(layout.pictureHeader + 1, good[layout.pictureHeader + 1] ^ 1), kUndecryptable});
    cases.push_back({"depth", changed(layout.pictureHeader + 12, good[layout.pictureHeader + 12] ^ 2), kUndecryptable});
    cases.push_back({"bits", changed(layout.pictureHeader + 14, good[layout.pictureHeader + 14] ^ 0x18), kUndecryptable});
    cases.push_back({"cut inside the picture header", {good.begin(), good.begin() + long(layout.pictureHeader) + 20},
                     kUndecryptable});
    // Starts as OZFx3 does but its first header does not decrypt with the filler's key.
    cases.push_back({"another first key", changed(0xA2, good[0xA2] ^ 0x40), kOzf4});
    // One less than the 0x94 that loads elsewhere in these tests, which pins the shortest filler
    // accepted.
    cases.push_back({"filler too short", changed(14, 0x93), kOzf4});
    // 100 bytes end before offset 0xA2 (162), the byte changed in the first-key case.
    cases.push_back({"only the start", {good.begin(), good.begin() + 100}, kOzf4});
    // The tables found through a wrong key lie outside the file.
    cases.push_back({"trailer", changed(good.size() - 1, good.back() ^ 0x80),
                     "not an OZF map the reader accepts: its tables do not fit in the file"});
    // Damage in the first tile refuses the whole map, whereas damage in tile 1 keeps the tiles
    // before it.
    cases.push_back({"first tile's head", changed(layout.firstTile, good[layout.firstTile] ^ 0x01),
                     "not an OZF map the reader accepts: its first tile does not decode"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / "map.ozfx3";
        testdata::WriteFile(path, c.file);
        // A load that went through would make this picture 128 wide, so a width of 4 afterwards
        // shows that the refusal left it alone.
        CxImage image = testdata::MakePalettePicture(4, 4);
        const Status status = LoadOzf2(image, path.string());
        EXPECT_EQ(status.Message(), c.message);
        EXPECT_EQ(image.GetWidth(), 4u);  // untouched
    }
}

TEST(Ozfx3Reader, TheFirstBytesNameTheVariant) {
    testdata::TempDir dir;
    const std::vector<uint8_t> map = BuildOzf2(128, 64, 2, 1, Tiles(2));
    std::vector<uint8_t> ozf4 = EncryptOzf2(map, 0x20, 0xAA, 0x94);
    // The file still begins as OZFx3 does, but this byte no longer fits its first header, which
    // makes the variant Ozf4.
    ozf4[0xA2] ^= 0x11;
    std::vector<uint8_t> noHeader = map;
    // The first two bytes stay those of OZF2, so they alone must not be enough for a match.
    noHeader[6] = 0;
    const struct {
        const char* name;
        std::vector<uint8_t> file;
        OzfVariant variant;
    } cases[] = {
        {"OZF2", map, OzfVariant::Ozf2},
        {"OZFx3", EncryptOzf2(map, 0x20, 0xAA, 0x94), OzfVariant::Ozfx3},
        {"OZFx3, a long filler", EncryptOzf2(map, 0xF0, 0x01, 0xFF), OzfVariant::Ozfx3},
        {"80 77 otherwise", ozf4, OzfVariant::Ozf4},
        {"78 77 without the header", noHeader, OzfVariant::None},
        {"13 bytes", {map.begin(), map.begin() + 13}, OzfVariant::None},
        {"a PNG", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'}, OzfVariant::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / "file.bin";
        testdata::WriteFile(path, c.file);
        EXPECT_EQ(OzfMapVariant(path.string()), c.variant);
    }
    // A file that does not exist gives None too, so a caller cannot tell it from a file of another
    // kind.
    EXPECT_EQ(OzfMapVariant((dir / "missing").string()), OzfVariant::None);
}

// ---- Against GDAL, which reads OZFx3 maps and gives the first level with its colour table ----

TEST(Ozfx3AgainstGdal, SamePixelsAndPalette) {
    if (std::system("command -v gdal_translate >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "gdal_translate not installed (package gdal-bin): cross-check skipped";
    testdata::TempDir dir;
    for (const KeyCase& c : KeyCases()) {
        if (!c.gdalReads) continue;
        SCOPED_TRACE("k0 " + std::to_string(c.k0) + ", key " + std::to_string(c.key) + ", filler " + std::to_string(c.filler));
        const auto map = dir / "map.ozfx3";
        const auto gif = dir / "map.gif";
        testdata::WriteFile(map, EncryptOzf2(c.map, c.k0, c.key, c.filler));
        // Without this, a conversion that wrote nothing could pass on the previous case's picture.
        // On the first round there is no file and the failure is ignored.
        std::remove(gif.string().c_str());
        const std::string command = "gdal_translate -q -of GIF '" + map.string() + "' '" + gif.string() + "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0);
        CxImage fromGdal, image;
        ASSERT_TRUE(fromGdal.Load(gif.string(), ImageTypeGif));
        ::testing::internal::CaptureStderr();
        ASSERT_TRUE(LoadOzf2(image, map.string()));
        ::testing::internal::GetCapturedStderr();
        ASSERT_EQ(image.GetWidth(), fromGdal.GetWidth());
        ASSERT_EQ(image.GetHeight(), fromGdal.GetHeight());
        // Differences are counted and checked once, since an expectation per pixel could report
        // 300000 failures for the 625 by 480 map.
        size_t wrong = 0;
        for (uint32_t y = 0; y < image.GetHeight(); ++y)
            for (uint32_t x = 0; x < image.GetWidth(); ++x) {
                // Colours are compared through each image's own palette, so a GIF with its entries
                // in another order still matches.
                const CxPaletteEntry a = image.GetPaletteColor(image.GetPixelIndex(x, y));
                const CxPaletteEntry b = fromGdal.GetPaletteColor(fromGdal.GetPixelIndex(x, y));
                wrong += a.red != b.red || a.green != b.green || a.blue != b.blue;
            }
        EXPECT_EQ(wrong, 0u);
    }
}

}  // namespace
