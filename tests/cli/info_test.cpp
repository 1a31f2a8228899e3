// zmt2conv info: the description of a written file, and --verify on damaged copies.
#include <gtest/gtest.h>

#include "Pictures.h"
#include "RunProgram.h"
#include "support/Ozf2Bytes.h"
#include "support/Ozfx3Bytes.h"
#include "tilemap/TileMapFormat.h"

namespace {

using cli::Contains;
using cli::RunConv;
namespace fs = std::filesystem;

// A 300 x 200 picture, 160 x 160 gif tiles, zoom levels 100 % and 25 %... down to 1 %.
std::string WriteSmallFile(const testdata::TempDir& dir) {
    const std::string source = cli::WriteColourPicture(dir / "small.png", 300, 200).string();
    const cli::RunResult r = RunConv({"convert", source});
    EXPECT_EQ(r.status, 0) << r.err;
    return (dir / "small.zmt2").string();
}

TEST(Info, DescribesHeaderLevelsTilesAndPreview) {
    testdata::TempDir dir;
    const std::string file = WriteSmallFile(dir);
    const cli::RunResult r = RunConv({"info", file});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    for (const char* part : {"version 257, header 444 bytes, level table at 444 with 16 records",
                             "picture 300 x 200", "tiles gif, 8 bits per pixel", "preview 640 x 426",
                             "100%: 2 x 2 tiles of 160 x 160, prefix 784 bytes", "25%: 1 x 1 tiles of 160 x 160",
                             "1%: 1 x 1 tiles"})
        EXPECT_TRUE(Contains(r.out, part)) << part << " missing in\n" << r.out;
    EXPECT_FALSE(Contains(r.out, "50%:")) << "the default zoom levels skip 50%";
    EXPECT_FALSE(Contains(r.out, "verified")) << "no verification unless asked";

    // The level sizes add up with the header, level table and preview to the file size.
    const auto bytes = testdata::ReadFile(file);
    ASSERT_GT(bytes.size(), 1084u);
    const zmt2::IndexEntry preview = zmt2::LoadIndexEntry(bytes.data() + zmt2::GetU32(bytes.data() + 20));
    const cli::RunResult json = RunConv({"info", "--json", file, file});
    ASSERT_EQ(json.status, 0);
    uint64_t levelBytes = 0;
    for (size_t at = json.out.find("\"bytes\": "); at != std::string::npos; at = json.out.find("\"bytes\": ", at + 1))
        levelBytes += std::stoull(json.out.substr(at + 9));
    EXPECT_EQ(levelBytes / 2 + 1084 + preview.length, bytes.size()) << json.out;
    EXPECT_EQ(json.out.front(), '[');
    EXPECT_EQ(cli::Count(json.out, "\"file\": "), 2u);
}

struct Damage {
    const char* name;
    // Changes the file's bytes; gets the offset of the first level's first tile body.
    void (*apply)(std::vector<uint8_t>& bytes, uint32_t firstBody);
    const char* problem;
    bool cutShort;  // found without --verify too
};

const Damage kDamages[] = {
    {"TruncatedTail", [](std::vector<uint8_t>& b, uint32_t) { b.resize(b.size() - 10); }, "outside the file", true},
    {"BrokenTile", [](std::vector<uint8_t>& b, uint32_t at) { b[at + 5] = 0x00; }, "tile row 0 column 0", false},
    {"HeaderCopy", [](std::vector<uint8_t>& b, uint32_t) { b[44] ^= 1; }, "header bytes 12 to 47", false},
    {"TooFewEntries", [](std::vector<uint8_t>& b, uint32_t) { b[444 + 2 * 40 + 20] -= 1; }, "index entries", false},
};

class Verify : public testing::TestWithParam<Damage> {};

TEST_P(Verify, FindsTheDamage) {
    testdata::TempDir dir;
    const std::string file = WriteSmallFile(dir);
    cli::RunResult r = RunConv({"info", "--verify", file});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_TRUE(Contains(r.out, "verified: sound, preview and 9 tiles decoded")) << r.out;

    auto bytes = testdata::ReadFile(file);
    ASSERT_GT(bytes.size(), 1084u);
    const uint32_t index = zmt2::GetU32(bytes.data() + 20);
    ASSERT_LT(index + 17 * 8, bytes.size());
    const zmt2::IndexEntry first = zmt2::LoadIndexEntry(bytes.data() + index + 16 * 8);
    // The body of a GIF tile starts inside the graphic control extension; byte 5 of it
    // is the image descriptor's 0x2C.
    ASSERT_EQ(bytes.at(first.offset + 5), 0x2C);
    GetParam().apply(bytes, first.offset);
    const std::string damaged = (dir / "damaged.zmt2").string();
    testdata::WriteFile(damaged, bytes);
    r = RunConv({"info", "--verify", damaged});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Contains(r.out, "verified: DAMAGED")) << r.out;
    EXPECT_TRUE(Contains(r.out, GetParam().problem)) << r.out;
    EXPECT_TRUE(Contains(r.err, damaged + ": damaged")) << r.err;
    // Without --verify the description still works; the status is 1 only for a file cut short.
    r = RunConv({"info", damaged});
    EXPECT_EQ(r.status, GetParam().cutShort ? 1 : 0) << r.err;
    EXPECT_EQ(Contains(r.err, damaged + ": cut short"), GetParam().cutShort) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Damages, Verify, testing::ValuesIn(kDamages),
                         [](const testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

// Offsets of the first level's fields in the header's copy, and of the same fields in level
// record 0; edits change both, as the writer keeps them equal.
constexpr size_t kPrefixLength = 16, kIndexOffset = 20, kFirstEntry = 24, kEntryCount = 28, kRecord0 = 448 - 12;

void SetLevel0Field(std::vector<uint8_t>& b, size_t at, uint32_t value) {
    for (size_t copy : {at, at + kRecord0})
        for (int i = 0; i < 4; ++i) b[copy + i] = uint8_t(value >> (8 * i));
}

void SetU32(std::vector<uint8_t>& b, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(value >> (8 * i));
}

// Index position of the first level's tile k (row by row).
size_t TileEntryAt(const std::vector<uint8_t>& b, uint32_t k) {
    return zmt2::GetU32(b.data() + kIndexOffset) + 8 * size_t(zmt2::GetU32(b.data() + kFirstEntry) + k);
}

// The whole picture of tile k of the first level (prefix 0 files only), decoded.
CxImage DecodeTile(const std::vector<uint8_t>& b, uint32_t k) {
    const zmt2::IndexEntry e = zmt2::LoadIndexEntry(b.data() + TileEntryAt(b, k));
    CxImage tile;
    tile.Decode(b.data() + e.offset, e.length, ImageTypeAny);
    return tile;
}

// Stores a new picture for tile k at the end of the file (prefix 0 files only).
void ReplaceTile(std::vector<uint8_t>& b, uint32_t k, const CxImage& picture, int type) {
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(picture.Encode(bytes, type));
    SetU32(b, TileEntryAt(b, k), uint32_t(b.size()));
    SetU32(b, TileEntryAt(b, k) + 4, uint32_t(bytes.size()));
    b.insert(b.end(), bytes.begin(), bytes.end());
}

// Tile k of a 300 x 200 picture cut in 160 x 160 tiles, stored w x h from its top-left corner.
void StoreCut(std::vector<uint8_t>& b, uint32_t k, uint32_t w, uint32_t h) {
    CxImage tile = DecodeTile(b, k);
    ASSERT_TRUE(tile.Crop(0, 0, w, h));
    ReplaceTile(b, k, tile, ImageTypePng);
}

struct Layout {
    const char* name;
    bool pngTiles;  // png 24-bit tiles without a shared prefix, else the default gif tiles
    void (*apply)(std::vector<uint8_t>& bytes);
    const char* note;
};

const Layout kLayouts[] = {
    {"BodiesInAnotherOrder", false,
     [](std::vector<uint8_t>& b) {
         // Tiles 0 and 1 trade places in the file.
         const zmt2::IndexEntry t0 = zmt2::LoadIndexEntry(b.data() + TileEntryAt(b, 0));
         const zmt2::IndexEntry t1 = zmt2::LoadIndexEntry(b.data() + TileEntryAt(b, 1));
         std::vector<uint8_t> body0(b.begin() + t0.offset, b.begin() + t0.offset + t0.length);
         std::vector<uint8_t> body1(b.begin() + t1.offset, b.begin() + t1.offset + t1.length);
         std::copy(body1.begin(), body1.end(), b.begin() + t0.offset);
         std::copy(body0.begin(), body0.end(), b.begin() + t0.offset + t1.length);
         SetU32(b, TileEntryAt(b, 1), t0.offset);
         SetU32(b, TileEntryAt(b, 0), t0.offset + t1.length);
     },
     "tiles are not stored one after the other"},
    {"SharedBodies", false,
     [](std::vector<uint8_t>& b) {
         for (uint32_t k : {1u, 2u}) {
             std::copy(b.begin() + TileEntryAt(b, 0), b.begin() + TileEntryAt(b, 0) + 8, b.begin() + TileEntryAt(b, k));
         }
     },
     "2 tiles share their stored bytes with another tile"},
    {"FirstEntryZero", true,
     [](std::vector<uint8_t>& b) {
         // Entry 0 is the first tile and the preview at once; the entries start there.
         const size_t index = zmt2::GetU32(b.data() + kIndexOffset);
         std::copy(b.begin() + TileEntryAt(b, 0), b.begin() + TileEntryAt(b, 4), b.begin() + index);
         SetLevel0Field(b, kFirstEntry, 0);
         SetLevel0Field(b, kEntryCount, 4);
     },
     "first tile entry is 0, not 16"},
    {"TilesOfSeveralFormats", true,
     [](std::vector<uint8_t>& b) { ReplaceTile(b, 1, DecodeTile(b, 1), ImageTypeBmp); }, "1 tiles are not png"},
    {"EdgeTilesCutAtThePictureEdge", true,
     [](std::vector<uint8_t>& b) {
         StoreCut(b, 1, 140, 160);
         StoreCut(b, 2, 160, 40);
         StoreCut(b, 3, 140, 40);
     },
     "3 tiles are not 160 x 160 pixels"},
    {"HeaderSize48", false, [](std::vector<uint8_t>& b) { SetU32(b, 8, 48); }, "header size is 48, not 444"},
    {"RandomSum", false, [](std::vector<uint8_t>& b) { b[100] ^= 1; }, "random sum"},
    {"TrailingBytes", false, [](std::vector<uint8_t>& b) { b.insert(b.end(), 7, 0); }, "7 bytes follow"},
    {"MoreEntries", false, [](std::vector<uint8_t>& b) { b[444 + 2 * 40 + 20] += 1; }, "index entries"},
    {"UnusedRecord", false, [](std::vector<uint8_t>& b) { b[444 + 9 * 40 + 8] = 1; }, "record 9"},
    {"ReservedEntry", false,
     [](std::vector<uint8_t>& b) { b[zmt2::GetU32(b.data() + kIndexOffset) + 8 * 3] = 1; }, "entries 1 to 15"},
};

class VerifyLayout : public testing::TestWithParam<Layout> {};

// A layout readers accept is sound, with a note that it is not the writer's own; the
// converter reads the file all the same.
TEST_P(VerifyLayout, IsSoundWithANote) {
    testdata::TempDir dir;
    const std::string source = cli::WriteColourPicture(dir / "small.png", 300, 200).string();
    std::vector<std::string> args = {"convert", source};
    if (GetParam().pngTiles) args.insert(args.end(), {"--tile-format", "png", "--depth", "24"});
    ASSERT_EQ(RunConv(args).status, 0);
    auto bytes = testdata::ReadFile(dir / "small.zmt2");
    ASSERT_GT(bytes.size(), 1084u);
    ASSERT_EQ(zmt2::GetU32(bytes.data() + kPrefixLength), GetParam().pngTiles ? 0u : 784u);
    GetParam().apply(bytes);
    ASSERT_FALSE(HasFatalFailure());
    const std::string file = (dir / "other.zmt2").string();
    testdata::WriteFile(file, bytes);
    const cli::RunResult r = RunConv({"info", "--verify", file});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(Contains(r.out, "verified: sound, preview and 9 tiles decoded")) << r.out;
    EXPECT_TRUE(Contains(r.out, "note: the layout is not the usual one")) << r.out;
    EXPECT_TRUE(Contains(r.out, GetParam().note)) << r.out;
    const cli::RunResult json = RunConv({"info", "--verify", "--json", file});
    EXPECT_TRUE(Contains(json.out, "\"sound\": true")) << json.out;
    EXPECT_TRUE(Contains(json.out, GetParam().note)) << json.out;
    EXPECT_EQ(RunConv({"export", "--format", "png", "-o", dir.path().string(), file}).status, 0);
}

INSTANTIATE_TEST_SUITE_P(Layouts, VerifyLayout, testing::ValuesIn(kLayouts),
                         [](const testing::TestParamInfo<Layout>& info) { return std::string(info.param.name); });

// A tile inside the picture stored smaller than the tile size leaves a hole: damaged.
TEST(Info, AnInnerTileStoredSmallIsDamage) {
    testdata::TempDir dir;
    const std::string source = cli::WriteColourPicture(dir / "small.png", 300, 200).string();
    ASSERT_EQ(RunConv({"convert", source, "--tile-format", "png", "--depth", "24"}).status, 0);
    auto bytes = testdata::ReadFile(dir / "small.zmt2");
    StoreCut(bytes, 0, 140, 160);
    ASSERT_FALSE(HasFatalFailure());
    const std::string file = (dir / "holed.zmt2").string();
    testdata::WriteFile(file, bytes);
    const cli::RunResult r = RunConv({"info", "--verify", file});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Contains(r.out, "tile row 0 column 0: is 140 x 160 pixels, too small for its 160 x 160")) << r.out;
}

// Cut at every part boundary and in the middle of parts: a clear failure, never a crash.
TEST(Info, TruncatedFilesFailCleanly) {
    testdata::TempDir dir;
    const auto bytes = testdata::ReadFile(WriteSmallFile(dir));
    ASSERT_GT(bytes.size(), 1084u);
    const uint32_t index = zmt2::GetU32(bytes.data() + 20);
    for (size_t length : {size_t(0), size_t(4), size_t(47), size_t(443), size_t(444), size_t(1000), size_t(1084),
                          size_t(1090), size_t(index), size_t(index + 9), size_t(index + 20 * 8 + 800),
                          bytes.size() / 2, bytes.size() - 1}) {
        const std::string cut = (dir / ("cut" + std::to_string(length) + ".zmt2")).string();
        testdata::WriteFile(cut, std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(length)));
        const cli::RunResult r = RunConv({"info", "--verify", "--json", cut});
        EXPECT_EQ(r.status, 1) << "cut at " << length << ": " << r.err;
        EXPECT_TRUE(Contains(r.err, cut)) << r.err;
    }
}

TEST(Info, RefusesFilesThatAreNoZmt2) {
    testdata::TempDir dir;
    const std::string good = WriteSmallFile(dir);
    const std::string picture = (dir / "small.zmt2.png").string();
    std::filesystem::copy_file(dir / "small.png", picture);
    const std::string notZmt2 = (dir / "picture.zmt2").string();
    std::filesystem::copy_file(dir / "small.png", notZmt2);
    const std::string shortFile = (dir / "short.zmt2").string();
    testdata::WriteFile(shortFile, {'O', 'V', 'G', 'M', 1, 1});
    const cli::RunResult r = RunConv({"info", "--verify", notZmt2, picture, good, shortFile});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Contains(r.err, "Error loading file " + notZmt2 + "! (not a ZMT2 file")) << r.err;
    EXPECT_TRUE(Contains(r.out, picture + "\n  PNG picture\n  picture 300 x 200, 24 bits per pixel, no palette\n"))
        << "other inputs are described as pictures\n" << r.out;
    EXPECT_TRUE(Contains(r.err, "Error loading file " + shortFile + "!")) << r.err;
    EXPECT_TRUE(Contains(r.out, "verified: sound")) << "the good file in between is still described";
}

// The map's variant by its first bytes, whatever its name says; an OZF4 map is refused.
TEST(Info, NamesTheMapVariant) {
    testdata::TempDir dir;
    const std::vector<uint8_t> map = ozf2bytes::BuildOzf2(100, 70, 2, 2, ozf2bytes::Tiles(4));
    std::vector<uint8_t> ozf4 = ozfx3bytes::EncryptOzf2(map, 0x31, 0xBB, 0x94);
    ozf4[0xA2] ^= 0x08;  // no longer the key of its first header
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string described;
    } cases[] = {
        {"plain.ozf2", map, "OZF2 map"},
        {"secret.ozfx3", ozfx3bytes::EncryptOzf2(map, 0x31, 0xBB, 0x94), "OZFx3 map"},
        {"secret.ozf2", ozfx3bytes::EncryptOzf2(map, 0x02, 0x8C, 0xB0), "OZFx3 map"},
        {"secret.png", ozfx3bytes::EncryptOzf2(map, 0x7E, 0x08, 0x95), "OZFx3 map"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / c.name).string();
        testdata::WriteFile(path, c.bytes);
        const cli::RunResult r = RunConv({"info", path});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, path + "\n  " + c.described + "\n  picture 100 x 70, 8 bits per pixel, palette of 256 colours\n");
    }
    const std::string path = (dir / "new.ozf3").string();
    testdata::WriteFile(path, ozf4);
    const cli::RunResult r = RunConv({"info", path});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Contains(r.err, "OZF4 maps are not supported")) << r.err;
}

}  // namespace
