// The writer says before it starts that a picture's tile grid alone cannot fit the file's
// offsets; the least size it goes by is never more than a written file takes, so no file that
// fits is refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "imagekit/CxImage.h"
#include "support/TestData.h"
#include "support/TileFormats.h"
#include "imagekit/ProgressSink.h"
#include "tilemap/TileGridSize.h"
#include "tilemap/TileMapFormat.h"
#include "tilemap/TileMapWriter.h"

namespace {

namespace fs = std::filesystem;

// Counts the reports and drops their values; a count still at 0 after Write shows that the writer
// refused before it reported any step.
struct CountingSink : ProgressSink {
    int reports = 0;
    void OnProgress(int, int) override { ++reports; }
};

struct Layout {
    const char* name;
    uint32_t encoder, depth, tileWidth, tileHeight, mask;
    uint32_t prefixLength;  // the format's shared prefix of the tiles
};

// Mask 0 stores the first level alone, and a prefixLength of 0 stands for tiles that share no
// bytes.
const Layout kLayouts[] = {
    {"gif tiles, every level", EncoderGif, ColorDepth8, 32, 32, 253, zmt2::kGifPrefixLength},
    {"8-bit png tiles, first level only", EncoderPng, ColorDepth8, 64, 48, 0, zmt2::kPngPrefixLength},
    {"jpeg tiles of 32 x 512", EncoderJpeg, ColorDepth24, 32, 512, 255, 0},
    {"24-bit bmp tiles", EncoderBmp, ColorDepth24, 100, 60, 253, 0},
};

EncodingOptions SettingsOf(const Layout& l) {
    EncodingOptions s;
    s.EncoderCode = l.encoder;
    s.ColorDepth = l.depth;
    s.FrameSizeX = l.tileWidth;
    s.FrameSizeY = l.tileHeight;
    s.ZoomLevelsMask = l.mask;
    s.MiniFrameSizeX = s.MiniFrameSizeY = 128;
    return s;
}

TEST(TileGridLimit, TheLeastSizeIsNeverMoreThanAWrittenFile) {
    testdata::TempDir dir;
    for (const Layout& l : kLayouts) {
        // 33 x 1 needs a second 32-pixel column for a single pixel, and 1 x 2000 gives one column
        // of 63 rows at 32 x 32, so rounding up and lopsided grids are both met.
        for (const auto& [width, height] : {std::pair{700u, 500u}, {33u, 1u}, {1u, 2000u}}) {
            SCOPED_TRACE(std::string(l.name) + ", " + std::to_string(width) + " x " + std::to_string(height));
            CxImage picture = testdata::MakeColourPicture(width, height);
            CTileMapWriter writer(SettingsOf(l), nullptr);
            const fs::path out = dir / "map.zmt2";
            // Each pass writes to the same path, so the size below must be taken before the next
            // pass replaces the file.
            ASSERT_TRUE(writer.Write(picture, out.string()).done());
            const uint64_t smallest = SmallestTileMapSize(width, height, SettingsOf(l), l.prefixLength);
            EXPECT_LE(smallest, fs::file_size(out));
            // At least the index of the first level and one byte a tile.
            const uint64_t tiles = uint64_t((width + l.tileWidth - 1) / l.tileWidth) * ((height + l.tileHeight - 1) / l.tileHeight);
            // Bounds the result from below, as a result of 0 would satisfy the check above. For
            // 700 x 500 in 32 x 32 tiles the count is 22 * 16 = 352.
            EXPECT_GE(smallest, zmt2::kPreviewOffset + tiles * (zmt2::kIndexEntrySize + 1));
        }
    }
}

TEST(TileGridLimit, AGridThatCannotFitIsRefusedBeforeAnyWork) {
    testdata::TempDir dir;
    const fs::path out = dir / "map.zmt2";
    for (const Layout& l : kLayouts) {
        SCOPED_TRACE(l.name);
        const uint64_t smallest = SmallestTileMapSize(700, 500, SettingsOf(l), l.prefixLength);
        // The two limits sit on either side of the early check: smallest - 1 is refused for the
        // grid alone, while smallest passes it and fails later, because the complete file needs
        // more than its least size.
        for (const uint64_t limit : {smallest - 1, smallest}) {
            SCOPED_TRACE("limit " + std::to_string(limit));
            CountingSink sink;
            CTileMapWriter writer(SettingsOf(l), &sink);
            writer.SetMaxFileSize(limit);
            CxImage picture = testdata::MakeColourPicture(700, 500);
            const Outcome outcome = writer.Write(picture, out.string());
            ASSERT_TRUE(outcome.failed());  // no real file is as small as its grid's least size
            EXPECT_EQ(outcome.failure().reason(), Reason::OutputTooLarge);
            const bool refusedAtOnce = limit < smallest;
            EXPECT_EQ(outcome.failure().Message().find("the tile grid alone needs at least " + std::to_string(smallest) +
                                                       " bytes, beyond the " + std::to_string(limit)) != std::string::npos,
                      refusedAtOnce)
                << outcome.failure().Message();
            // Checks both directions: no report at smallest - 1, at least one at smallest, so the
            // second refusal came after work had begun.
            EXPECT_EQ(sink.reports == 0, refusedAtOnce);
            // Neither refusal may leave a file behind, not even the one that comes after work has
            // started.
            EXPECT_TRUE(testdata::FolderNames(dir.path()).empty());
        }
    }
}

}  // namespace
