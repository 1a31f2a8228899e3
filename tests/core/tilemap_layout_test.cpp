// The ZMT2 layout's checks at their edges: a part ending at the file's last byte is inside,
// one byte further is not, and offsets near the 32-bit limit do not wrap; and the mosaic read
// takes only the parts it needs from a file.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/TestData.h"
#include "tilemap/TileMapLayout.h"
#include "tilemap/TileMapReader.h"
#include "tilemap_test_files.h"

using namespace zmt2;
namespace fs = std::filesystem;

namespace {

// 3 x 2 tiles of 100 x 100 for a 250 x 150 picture: index table at 1084 (16 + 6 entries), the
// shared prefix right after it, the file ending with the prefix.
ZoomLevelRecord SoundLevel() {
    ZoomLevelRecord r;
    r.zoom = 10000;
    r.indexOffset = 1084;
    r.firstTileEntry = 16;
    r.entryCount = 22;
    r.prefixOffset = 1084 + 22 * 8;
    r.prefixLength = 784;
    r.tileWidth = r.tileHeight = 100;
    r.tilesAcross = 3;
    r.tilesDown = 2;
    return r;
}
constexpr uint64_t kSoundLength = 1084 + 22 * 8 + 784;

TileMapHeader HeaderOf(const ZoomLevelRecord& level, uint32_t version, uint32_t width, uint32_t height) {
    TileMapHeader h;
    h.magic = kMagic;
    h.version = version;
    h.headerSize = kHeaderSize;
    h.level0 = level;
    h.pictureWidth = width;
    h.pictureHeight = height;
    return h;
}

struct LevelCase {
    const char* name;
    std::function<void(ZoomLevelRecord&, uint64_t& fileLength)> change;
    std::string further;  // LevelDamage's detail, empty when sound
    std::string first;    // FirstLevelDamage's detail for the same record as the first level
};

TEST(Layout, LevelRangesAtTheirEdges) {
    const LevelCase cases[] = {
        {"sound", [](ZoomLevelRecord&, uint64_t&) {}, "", ""},
        {"prefix ends one byte past the file", [](ZoomLevelRecord&, uint64_t& n) { n -= 1; },
         "its shared bytes lie outside the file", "the first level's shared bytes lie outside the file"},
        {"no prefix, index ends at the file's end",
         [](ZoomLevelRecord& r, uint64_t& n) { r.prefixLength = 0, n = 1084 + 22 * 8; }, "", ""},
        {"no prefix, index ends one byte past it",
         [](ZoomLevelRecord& r, uint64_t& n) { r.prefixLength = 0, n = 1084 + 22 * 8 - 1; },
         "its index lies outside the file", "the first level's index lies outside the file"},
        // Entries past the last tile's are never read: only those up to it must be in the file.
        {"spare entries beyond the file", [](ZoomLevelRecord& r, uint64_t& n) { r.entryCount = 1000, r.prefixLength = 0, n = 1084 + 22 * 8; },
         "", ""},
        {"index near the 32-bit limit", [](ZoomLevelRecord& r, uint64_t&) { r.indexOffset = 0xFFFFFFF8u; },
         "its index lies outside the file", "the first level's index lies outside the file"},
        {"first tile entry at the 32-bit limit", [](ZoomLevelRecord& r, uint64_t&) { r.firstTileEntry = 0xFFFFFFFFu; },
         "its index lies outside the file", "the first level's index lies outside the file"},
        {"prefix length at the 32-bit limit", [](ZoomLevelRecord& r, uint64_t&) { r.prefixLength = 0xFFFFFFFFu; },
         "its shared bytes lie outside the file", "the first level's shared bytes lie outside the file"},
        {"one entry too few", [](ZoomLevelRecord& r, uint64_t&) { r.entryCount = 5; },
         "it has fewer index entries than tiles", ""},
        {"no columns", [](ZoomLevelRecord& r, uint64_t&) { r.tilesAcross = 0; }, "it has no tiles",
         "the first level has no tiles or no picture size"},
        {"tile width 0", [](ZoomLevelRecord& r, uint64_t&) { r.tileWidth = 0; }, "it has no tiles",
         "the first level's tile grid does not cover its picture"},
        {"a column too many", [](ZoomLevelRecord& r, uint64_t&) { r.tilesAcross = 4; }, "",
         "the first level's tile grid does not cover its picture"},
    };
    for (const LevelCase& c : cases) {
        SCOPED_TRACE(c.name);
        ZoomLevelRecord level = SoundLevel();
        uint64_t fileLength = kSoundLength;
        c.change(level, fileLength);
        const Status further = LevelDamage(level, fileLength);
        EXPECT_EQ(further.reason(), c.further.empty() ? Reason::None : Reason::NotAZmt2);
        EXPECT_EQ(further.Detail(), c.further);
        // The header's own check refuses too few entries before the first level is looked at.
        if (level.entryCount < TileCount(level)) continue;
        const Status first = FirstLevelDamage(HeaderOf(level, 257, 250, 150), fileLength);
        EXPECT_EQ(first.Detail(), c.first);
    }
}

// The picture's size and the grid that must cover it, by version: old files give the grid's
// whole tiles as the picture.
TEST(Layout, FirstLevelCoversThePicture) {
    struct Case {
        uint32_t version, width, height;
        bool covered;
        uint64_t pictureWidth, pictureHeight;
    } cases[] = {
        {257, 250, 150, true, 250, 150}, {257, 201, 101, true, 201, 101}, {257, 300, 200, true, 300, 200},
        {257, 301, 150, false, 301, 150}, {257, 200, 150, false, 200, 150}, {257, 250, 100, false, 250, 100},
        {257, 0, 150, false, 0, 150},     {256, 7, 7, true, 300, 200},     {1, 0, 0, true, 300, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.version) + ": " + std::to_string(c.width) + " x " + std::to_string(c.height));
        const TileMapHeader header = HeaderOf(SoundLevel(), c.version, c.width, c.height);
        const LevelSize size = PictureSize(header);
        EXPECT_EQ(size.width, c.pictureWidth);
        EXPECT_EQ(size.height, c.pictureHeight);
        EXPECT_EQ(FirstLevelDamage(header, kSoundLength).ok(), c.covered);
    }
    // An old file's grid whose whole tiles exceed the 32-bit picture size is refused, not cut.
    ZoomLevelRecord wide = SoundLevel();
    wide.tileWidth = 0x80000000u;
    EXPECT_EQ(FirstLevelDamage(HeaderOf(wide, 256, 0, 0), kSoundLength).Detail(),
              "the first level has no tiles or no picture size");
}

TEST(Layout, PreviewRangeAtItsEdges) {
    struct Case {
        uint32_t offset, length;
        std::string damage;
    } cases[] = {
        {1084, 10, ""},
        {1084, 9, "it holds no preview"},
        {1084, 0, "it holds no preview"},
        {uint32_t(kSoundLength - 10), 10, ""},
        {uint32_t(kSoundLength - 9), 10, "the preview lies outside the file"},
        {0xFFFFFFFFu, 0xFFFFFFFFu, "the preview lies outside the file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + " + " + std::to_string(c.length));
        EXPECT_EQ(PreviewDamage(IndexEntry{c.offset, c.length}, kSoundLength).Detail(), c.damage);
    }
}

// The mosaic is read a part at a time: a file far larger than the memory, whose first level
// is small, reads at once.
TEST(Layout, MosaicReadTakesOnlyTheFirstLevelsParts) {
    testdata::TempDir dir;
    const fs::path path = dir / "huge.zmt2";
    std::vector<std::vector<uint8_t>> tiles;
    for (uint8_t shade : {40, 80, 120, 160})
        tiles.push_back(zmt2test::EncodePngDirect(
            160, 160, std::vector<zmt2test::Rgb>(160 * 160, zmt2test::Rgb{shade, 0, 0})));
    testdata::WriteFile(path, zmt2test::BuildFile(257, 250, 250, 160, 160, 2, 2, tiles, {}));
    std::error_code ec;
    fs::resize_file(path, uint64_t(64) << 30, ec);  // sparse on any usual file system
    if (ec) GTEST_SKIP() << "cannot make a large sparse file here";
    CTileMapReader reader(nullptr);
    CxImage mosaic;
    const auto start = std::chrono::steady_clock::now();
    const Status read = reader.ReadMosaic(path.string(), mosaic);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    ASSERT_TRUE(read.ok()) << read.Message();
    EXPECT_EQ(mosaic.GetWidth(), 250u);
    EXPECT_EQ(mosaic.GetPixelColor(200, 249 - 200).red, 160);  // the bottom-right tile
}

}  // namespace
