// zmt2conv info: the description of a written file, and --verify on damaged copies.
#include <gtest/gtest.h>

#include "Pictures.h"
#include "RunProgram.h"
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
    {"TrailingBytes", [](std::vector<uint8_t>& b, uint32_t) { b.insert(b.end(), 7, 0); }, "7 bytes follow", false},
    {"BrokenTile", [](std::vector<uint8_t>& b, uint32_t at) { b[at + 5] = 0x00; }, "tile row 0 column 0", false},
    {"RandomSum", [](std::vector<uint8_t>& b, uint32_t) { b[100] ^= 1; }, "random sum", false},
    {"HeaderCopy", [](std::vector<uint8_t>& b, uint32_t) { b[44] ^= 1; }, "header bytes 12 to 47", false},
    {"EntryCount", [](std::vector<uint8_t>& b, uint32_t) { b[444 + 2 * 40 + 20] += 1; }, "index entries", false},
    {"UnusedRecord", [](std::vector<uint8_t>& b, uint32_t) { b[444 + 9 * 40 + 8] = 1; }, "record 9", false},
    {"ReservedEntry", [](std::vector<uint8_t>& b, uint32_t) {
         const uint32_t index = zmt2::GetU32(b.data() + 20);
         b[index + 8 * 3] = 1;
     },
     "entries 1 to 15", false},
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

}  // namespace
