// The description and verification of a ZMT2 file, called as the window or viewer would,
// on files whose level records name no tiles or no index entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/TestData.h"
#include "tilemap/TileMapInspection.h"
#include "tilemap_test_files.h"

namespace {

// Looks for a substring, since the list may hold further problem lines around the one a case
// expects.
bool AnyContains(const std::vector<std::string>& lines, const std::string& part) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

// A 250 x 250 picture in 2 x 2 tiles of 160 x 160 (no prefix), and a 25 % level record.
std::vector<uint8_t> FileWithFurtherLevel(uint32_t entryCount, uint32_t across, uint32_t down) {
    std::vector<std::vector<uint8_t>> tiles(4, zmt2test::EncodePngDirect(160, 160, std::vector<zmt2test::Rgb>(160 * 160)));
    const std::vector<uint8_t> preview = zmt2test::EncodePngDirect(20, 20, std::vector<zmt2test::Rgb>(400));
    std::vector<uint8_t> f = zmt2test::BuildFile(257, 250, 250, 160, 160, 2, 2, tiles, preview);
    // Level records start at byte 444 and take 40 bytes each, so position 2, the 25 % level, is at
    // 524.
    const size_t record = 444 + 2 * 40;
    // The values follow the record's order: zoom, prefix offset and length, index offset, first
    // tile entry, entry count, tile size, grid. Both offsets are the file's end, where a range of
    // no bytes is still inside the file.
    const uint32_t fields[10] = {2500, uint32_t(f.size()), 0, uint32_t(f.size()), 0, entryCount, 160, 160, across, down};
    for (int i = 0; i < 10; ++i) zmt2test::SetU32(f, record + 4 * size_t(i), fields[i]);
    return f;
}

TEST(Inspection, LevelsWithoutTilesOrEntriesAreDamageNotAFault) {
    struct Case {
        const char* name;
        uint32_t entryCount, across, down;
        const char* problem;
    } cases[] = {
        {"no entries, no rows", 0, 1, 0, "zoom 25%: 1 x 0 tiles for 62 x 62 pixels, expected 1 x 1"},
        {"no entries, no columns", 0, 0, 1, "zoom 25%: 0 x 1 tiles for 62 x 62 pixels, expected 1 x 1"},
        {"no entries for one tile", 0, 1, 1, "zoom 25%: 0 index entries for 1 tiles from entry 0"},
    };
    // 25 % of 250 is cut from 62.5 to 62 pixels, which one 160-pixel tile covers; hence the
    // expected 1 x 1 in the messages.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testdata::TempDir dir;
        const std::string path = (dir / "map.zmt2").string();
        testdata::WriteFile(path, FileWithFurtherLevel(c.entryCount, c.across, c.down));
        ZmtFileInfo info;
        std::string error;
        // Describing succeeds and lists the damaged level too; its damage is reported by
        // VerifyZmtFile below.
        ASSERT_TRUE(DescribeZmtFile(path, info, error)) << error;
        EXPECT_EQ(info.levels.size(), 2u);
        EXPECT_EQ(info.tileFormat, "png");
        VerifyZmtFile(info, nullptr);
        EXPECT_TRUE(AnyContains(info.problems, c.problem)) << testing::PrintToString(info.problems);
        // These are the first level's tiles: the damaged level adds none and does not stop the
        // others from being decoded.
        EXPECT_EQ(info.tilesDecoded, 4u);
    }
}

}  // namespace
