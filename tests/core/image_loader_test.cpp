/*
 * Checks that a file name leads to the expected reader and that the load gives a picture of the
 * expected size, depth and pixels. Two tables try the choice by name alone, without opening
 * anything. The other tests build charts, maps, mosaics and tiled maps in memory or with the tile
 * map writer, store them in a temporary directory and read them back through LoadImageFile. A sink
 * collects the progress reports, so that the first one, and for a preview the whole list, can be
 * compared. The last test compares the memory a load takes with the size of the picture.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "readers/ImageLoader.h"
#include "support/ChartBytes.h"
#include "support/Ozf2Bytes.h"
#include "support/Ozfx3Bytes.h"
#include "support/PeakMemory.h"
#include "support/TestData.h"
#include "support/TileFormats.h"
#include "tilemap/TileMapWriter.h"

namespace {

// The extension is what follows the last dot of the last path part, compared without regard to
// case. So "chart.kap.png" goes to the image kit, "charts.kap/readme" has no extension although
// its directory has one, and a trailing space makes "chart.kap " an unknown name.
TEST(ImageLoaderNames, ReaderChosenByTheLastExtension) {
    const std::vector<std::pair<std::string, ImageReaderKind>> cases = {
        {"map.zmt2", ImageReaderKind::TileMap},   {"MAP.ZMT2", ImageReaderKind::TileMap},
        {"chart.kap", ImageReaderKind::BsbChart}, {"CHART.KAP", ImageReaderKind::BsbChart},
        {"m.Mjp", ImageReaderKind::Mjp},          {"m.ozf2", ImageReaderKind::Ozf2},
        {"m.ozf", ImageReaderKind::ImageKit},     {"m.ozf3", ImageReaderKind::Ozf2},
        {"m.OZFX3", ImageReaderKind::Ozf2},       {"m.ozf4", ImageReaderKind::ImageKit},
        {"chart.kap.png", ImageReaderKind::ImageKit}, {"picture.png.kap", ImageReaderKind::BsbChart},
        {"noext", ImageReaderKind::ImageKit},     {".kap", ImageReaderKind::BsbChart},
        {"kap", ImageReaderKind::ImageKit},       {"charts.kap/readme", ImageReaderKind::ImageKit},
        {"dir.v2/chart.kap", ImageReaderKind::BsbChart}, {"chart.kap ", ImageReaderKind::ImageKit},
        {"old.nos", ImageReaderKind::BsbChart},   {"OLD.NOS", ImageReaderKind::BsbChart},
        {"old.no1", ImageReaderKind::BsbChart},   {"old.NO1", ImageReaderKind::BsbChart},
        {"old.no2", ImageReaderKind::ImageKit},
    };
    for (const auto& [name, kind] : cases) EXPECT_EQ(ReaderKindForName(name), kind) << name;
}

// Type 1 is the answer for whatever is not listed, "a.jpe" and "noext" among them. Unlike
// ReaderKindForName, which sends the bare name "kap" to the image kit, this function takes a bare
// "png" as an extension and gives 4.
TEST(ImageLoaderNames, TypeCodeByExtension) {
    const std::vector<std::pair<std::string, int>> cases = {
        {"a.gif", 2},  {"a.GIF", 2},  {"a.jpg", 3},  {"a.JPEG", 3}, {"a.jpe", 1},  {"a.png", 4},
        {"a.ico", 5},  {"a.tif", 6},  {"a.TiFf", 6}, {"a.bmp", 1},  {"a.dib", 1},  {"noext", 1},
        {"png", 4},    {"a.", 1},     {"a.jpg.gif", 2}, {"dir.png/file", 1},
    };
    for (const auto& [name, type] : cases) EXPECT_EQ(ImageTypeForName(name), type) << name;
}

// Records the progress reports.
class RecordingSink : public ProgressSink {
public:
    void OnProgress(int step, int percent) override { reports.emplace_back(step, percent); }
    std::vector<std::pair<int, int>> reports;
};

void Put32(std::vector<uint8_t>& out, uint32_t v, bool bigEndian = false) {
    // The shift runs 0, 8, 16, 24 for little-endian and 24, 16, 8, 0 for big-endian: 0x01020304
    // becomes 04 03 02 01 or 01 02 03 04.
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (bigEndian ? 24 - 8 * i : 8 * i)));
}

// A 3 x 2 chart of depth 1: colour 1 everywhere (palette entry 0, red).
std::vector<uint8_t> TinyChart() {
    const std::string header = "RA=3,2\nIFM/1\nRGB/1,255,0,0\n";
    std::vector<uint8_t> file(header.begin(), header.end());
    file.insert(file.end(), {0x1A, 0, 1});
    const uint32_t row0 = uint32_t(file.size());
    // A row is its number, its runs and a closing 0. At depth 1 the byte 0x42 is 0 1 000010 in
    // bits: no further length byte, colour 1, and a stored length of 2 that stands for 3 pixels,
    // the full width.
    file.insert(file.end(), {1, 0x42, 0});
    const uint32_t row1 = uint32_t(file.size());
    file.insert(file.end(), {2, 0x42, 0});
    // The row table comes last and ends with its own offset, so a reader can find it from the
    // final four bytes of the file.
    const uint32_t index = uint32_t(file.size());
    Put32(file, row0, true);
    Put32(file, row1, true);
    Put32(file, index, true);
    return file;
}

// One 64 x 64 tile of index 7, then a second tile whose stream is damaged when `broken`.
std::vector<uint8_t> TinyOzf2(bool broken) {
    std::vector<uint8_t> file(16, 0);
    std::vector<uint8_t> raw(4096, 7);
    // compressBound gives the largest size the stream can need; compress2 then puts the real
    // length into the same variable, and the buffer is cut to it.
    uLongf length = compressBound(uLong(raw.size()));
    std::vector<uint8_t> z(length);
    compress2(z.data(), &length, raw.data(), uLong(raw.size()), 9);
    z.resize(length);
    std::vector<uint32_t> offsets;
    for (int k = 0; k < 2; ++k) {
        offsets.push_back(uint32_t(file.size()));
        // Eight bytes of 0x33 cannot begin a zlib stream, because the low four bits of the first
        // byte must be 8 for deflate. The damage therefore shows at once and not after some rows.
        if (broken && k == 1)
            file.insert(file.end(), 8, 0x33);
        else
            file.insert(file.end(), z.begin(), z.end());
    }
    // Two tiles need three offsets: the extra one marks where the last tile ends, so that a tile's
    // length is the difference of two neighbours.
    offsets.push_back(uint32_t(file.size()));
    const uint32_t level = uint32_t(file.size());
    // The level record holds the size 128 x 64, the tile counts 2 and 1 as 16-bit numbers, 256
    // palette entries and the tile offsets. The level table follows it, and the file ends with the
    // offset of that table.
    Put32(file, 128);
    Put32(file, 64);
    file.insert(file.end(), {2, 0, 1, 0});
    for (int i = 0; i < 256; ++i) Put32(file, uint32_t(i) << 16);
    for (uint32_t o : offsets) Put32(file, o);
    const uint32_t table = uint32_t(file.size());
    Put32(file, level);
    Put32(file, table);
    return file;
}

std::vector<uint8_t> TinyMjp(const std::vector<uint8_t>& piece) {
    std::vector<uint8_t> file;
    // Seven and then six 32-bit words make 52 bytes, which is the offset written for the single
    // piece. The picture is 20 x 10 by this header although the piece is 12 x 9, so the size
    // expected later shows that the header decides.
    for (uint32_t v : {0u, 0u, 0u, 0u, 20u, 10u, 1u}) Put32(file, v);
    for (uint32_t v : {0u, 0u, 0u, 0u, 52u, uint32_t(piece.size())}) Put32(file, v);
    file.insert(file.end(), piece.begin(), piece.end());
    return file;
}

class ImageLoaderTest : public ::testing::Test {
protected:
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
        testdata::WriteFile(m_dir / name, bytes);
        return (m_dir / name).string();
    }
    std::vector<uint8_t> Png() const {
        std::vector<uint8_t> bytes;
        EXPECT_TRUE(testdata::MakeColourPicture(12, 9).Encode(bytes, ImageTypePng));
        return bytes;
    }
    testdata::TempDir m_dir;
};

// For a file that must be refused the three numbers are 0, since the picture has to be left empty.
struct DispatchCase {
    const char* name;
    std::vector<uint8_t> bytes;
    bool loads;
    uint32_t width, height, bpp;
};

TEST_F(ImageLoaderTest, EachExtensionReachesItsReader) {
    const std::vector<DispatchCase> cases = {
        {"chart.KAP", TinyChart(), true, 3, 2, 8},
        {"map.ozf2", TinyOzf2(false), true, 128, 64, 8},
        {"mosaic.mjp", TinyMjp(Png()), true, 20, 10, 24},
        {"picture.png", Png(), true, 12, 9, 24},
        // A wrong or missing extension still loads through the kit's other decoders.
        {"picture.jpe", Png(), true, 12, 9, 24},
        {"picture", Png(), true, 12, 9, 24},
        // The chart, map and mosaic readers do not fall back on the kit.
        {"picture.kap", Png(), false, 0, 0, 0},
        {"picture.ozf2", Png(), false, 0, 0, 0},
        {"picture.mjp", Png(), false, 0, 0, 0},
        {"chart.png", TinyChart(), false, 0, 0, 0},
        // A map is recognised by its first bytes whatever its name.
        {"map.png", ozf2bytes::BuildOzf2(100, 70, 2, 2, ozf2bytes::Tiles(4)), true, 100, 70, 8},
        {"map", ozf2bytes::BuildOzf2(100, 70, 2, 2, ozf2bytes::Tiles(4)), true, 100, 70, 8},
        {"map.jpg", ozfx3bytes::EncryptOzf2(ozf2bytes::BuildOzf2(100, 70, 2, 2, ozf2bytes::Tiles(4)), 9, 0x93, 0x94), true,
         100, 70, 8},
        {"picture.zmt2", Png(), false, 0, 0, 0},
    };
    for (const DispatchCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Write(c.name, c.bytes);
        CxImage image = testdata::MakePalettePicture(5, 5);  // emptied first, whatever happens
        RecordingSink sink;
        ::testing::internal::CaptureStderr();
        // What the decoders print for a refused file is captured and dropped; the status and the
        // picture are what count here.
        EXPECT_EQ(LoadImageFile(path, image, &sink).ok(), c.loads);
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(image.IsValid(), c.loads);
        EXPECT_EQ(image.GetWidth(), c.width);
        EXPECT_EQ(image.GetHeight(), c.height);
        EXPECT_EQ(image.GetBpp(), c.bpp);
        // The opening report has to come for refused files as well, so this check is not tied to
        // c.loads.
        ASSERT_FALSE(sink.reports.empty());
        EXPECT_EQ(sink.reports.front(), std::make_pair(int(StepLoadImage), 0));
    }
    CxImage image;
    EXPECT_FALSE(LoadImageFile((m_dir / "missing.png").string(), image, nullptr));
}

TEST_F(ImageLoaderTest, AnOzf2PictureLeftByAFailedTileCountsAsLoaded) {
    CxImage image;
    ReaderWarnings warnings;
    EXPECT_TRUE(LoadImageFile(Write("broken.ozf2", TinyOzf2(true)), image, nullptr, false, {}, &warnings));
    // The first tile covers x from 0 to 63 and keeps its index 7. The second starts at x = 64 and
    // stays at index 0, while the load still succeeds and the damage is told in the warning.
    EXPECT_EQ(warnings, ReaderWarnings{"tile 1 does not decode; the map stops there"});
    EXPECT_EQ(image.GetWidth(), 128u);
    EXPECT_EQ(image.GetPixelIndex(0, 0), 7);
    EXPECT_EQ(image.GetPixelIndex(64, 0), 0);
}

TEST_F(ImageLoaderTest, TiledMapFilesReadWholeOrOnlyTheirPreview) {
    EncodingOptions settings;
    settings.FrameSizeX = settings.FrameSizeY = 64;
    settings.ZoomLevelsMask = 0;
    settings.MiniFrameSizeX = settings.MiniFrameSizeY = 40;
    settings.EncoderCode = EncoderPng;
    settings.ColorDepth = ColorDepth24;
    CxImage picture = testdata::MakeColourPicture(200, 100);
    const std::string path = (m_dir / "map.zmt2").string();
    {
        // The block ends the writer's life before the file is opened for reading. With frames of
        // 64 the 200 x 100 picture takes 4 x 2 tiles.
        CTileMapWriter writer(settings, nullptr);
        ASSERT_TRUE(writer.Write(picture, path).done());
    }

    RecordingSink sink;
    CxImage mosaic;
    ASSERT_TRUE(LoadImageFile(path, mosaic, &sink, false));
    EXPECT_EQ(mosaic.GetWidth(), 200u);
    EXPECT_EQ(mosaic.GetHeight(), 100u);
    // The load's own report, then the mosaic read's as it assembles the tiles.
    ASSERT_GT(sink.reports.size(), 1u);
    EXPECT_EQ(sink.reports.front(), std::make_pair(int(StepLoadImage), 0));

    RecordingSink previewSink;
    CxImage preview;
    ASSERT_TRUE(LoadImageFile(path, preview, &previewSink, true));
    EXPECT_LE(preview.GetWidth(), 40u);
    EXPECT_LE(preview.GetHeight(), 40u);
    // Reading the preview assembles no mosaic, so the list holds the opening report and nothing
    // more.
    EXPECT_EQ(previewSink.reports, (std::vector<std::pair<int, int>>{{StepLoadImage, 0}}));
}

#if !defined(_WIN32)
// A chart or map whose file is as large as its picture (runs of one pixel, tiles zlib cannot
// shrink): reading the file whole first doubled the memory. In a child process the peak
// resident memory must grow by about the picture alone.
TEST(ReadFromFile, ChartsAndMapsCostNoBufferOfTheirSize) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine, so resident memory says nothing here";
#endif
    constexpr uint32_t kWidth = 4000, kHeight = 3072;  // 11.7 MiB of pixels
    std::vector<uint8_t> chart;
    {
        const std::string text = "VER/3.0\nBSB/NA=Big,RA=" + std::to_string(kWidth) + "," + std::to_string(kHeight) +
                                 "\nRGB/1,0,0,0\nRGB/2,255,255,255\nIFM/7\n";
        chart.assign(text.begin(), text.end());
        chart.insert(chart.end(), {0x1A, 0x00, 0x07});
        std::vector<uint32_t> rows;
        for (uint32_t y = 0; y < kHeight; ++y) {
            rows.push_back(uint32_t(chart.size()));
            const std::vector<uint8_t> number = chartbytes::RowNumber(y + 1);
            chart.insert(chart.end(), number.begin(), number.end());
            // At depth 7 the colour takes the seven low bits and no bit is left for a length, so
            // each pixel costs one byte. Neighbours alternate between colours 1 and 2 and cannot
            // be joined into a run.
            for (uint32_t x = 0; x < kWidth; ++x) chart.push_back(uint8_t(1 + ((x + y) & 1)));
            chart.push_back(0);
        }
        const uint32_t index = uint32_t(chart.size());
        for (uint32_t at : rows) chartbytes::PutBigEndian(chart, at);
        chartbytes::PutBigEndian(chart, index);
    }
    std::mt19937 random(5);
    // 63 x 48 tiles of 64 pixels cover 4032 x 3072, enough for the width of 4000.
    std::vector<std::vector<uint8_t>> tiles(size_t(63) * 48, std::vector<uint8_t>(4096));
    for (std::vector<uint8_t>& tile : tiles)
        for (uint8_t& pixel : tile) pixel = uint8_t(random());
    const std::vector<uint8_t> map = ozf2bytes::BuildOzf2(int(kWidth), int(kHeight), 63, 48, tiles);

    testdata::TempDir dir;
    using File = std::pair<const char*, const std::vector<uint8_t>*>;
    for (const auto& [name, file] : {File{"big.kap", &chart}, File{"big.ozf2", &map}}) {
        SCOPED_TRACE(name);
        // Were the file smaller than the picture, a buffer of its size could hide below the limit
        // and the test would prove nothing.
        ASSERT_GT(file->size(), size_t(kWidth) * kHeight);
        const auto path = dir / name;
        testdata::WriteFile(path, *file);
        const testdata::PeakGrowth growth = testdata::MeasurePeakGrowth([&] {
            CxImage image;
            return int(LoadImageFile(path.string(), image, nullptr).ok() && image.GetWidth() == kWidth &&
                       image.GetHeight() == kHeight);
        });
        ASSERT_TRUE(growth.ran);
        EXPECT_EQ(growth.result, 1) << "the file did not load";
        // The picture takes just under 12 MiB and 6 more are allowed for the rest. A copy of the
        // file would bring the growth to about 23 MiB, well over 18.
        EXPECT_LT(growth.grownMiB, 12 + 6) << "loading needed a buffer as large as the file";
    }
}
#endif

}  // namespace
