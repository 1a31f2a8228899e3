// Regressions of fuzz findings (inputs in tests/data/fuzz), and hostile headers: every reader
// refuses, before it allocates and leaving the target alone, a picture over the pixel budget
// and a file that decodes no pixel at all; and every reader refuses, leaving the target alone,
// a picture whose pixels cannot be stored.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <zlib.h>

#include "imagekit/CxImage.h"
#include "imagekit/ImageTypes.h"
#include "imagekit/PixelBudget.h"
#include "readers/BsbReader.h"
#include "readers/MjpReader.h"
#include "readers/Ozf2Reader.h"
#include "support/PeakMemory.h"
#include "support/TestData.h"
#include "tilemap/TileMapReader.h"
#include "tilemap_test_files.h"

namespace {

void PutLittle32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// resize + memcpy rather than insert: GCC 12 warns falsely about insert here.
void Append(std::vector<uint8_t>& to, const std::vector<uint8_t>& bytes) {
    const size_t at = to.size();
    to.resize(at + bytes.size());
    if (!bytes.empty()) std::memcpy(to.data() + at, bytes.data(), bytes.size());
}

void AppendBig32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 3; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
}

constexpr uint32_t kWideRow = 65536;

// A chart with one short row record that every row index entry points at.
std::vector<uint8_t> Chart(uint32_t width, uint32_t height, size_t commentBytes = 0) {
    std::string text = "VER/3.0\nBSB/NA=Big,RA=" + std::to_string(width) + "," + std::to_string(height) +
                       "\nRGB/1,255,255,255\nIFM/1\n";
    for (size_t i = 0; i < commentBytes; i += 100) text += "!" + std::string(98, '-') + "\n";
    std::vector<uint8_t> f(text.begin(), text.end());
    f.insert(f.end(), {0x1A, 0x00, 0x01});
    const uint32_t row = uint32_t(f.size());
    // Row 1: colour 1 for 65536 pixels (a count of 65535 in three bytes), end of row.
    f.insert(f.end(), {0x01, 0xC3, 0xFF, 0x7F, 0x00});
    const uint32_t index = uint32_t(f.size());
    for (uint32_t i = 0; i < height; ++i) AppendBig32(f, row);
    AppendBig32(f, index);
    return f;
}

// Tiles of 64 x 64, every one a zlib stream of 4096 bytes.
std::vector<uint8_t> Map(uint32_t across, uint32_t down) {
    const size_t tiles = size_t(across) * down;
    std::vector<uint8_t> tile(compressBound(kOzf2TileBytes));
    const std::vector<uint8_t> pixels(kOzf2TileBytes, 7);
    uLongf length = uLongf(tile.size());
    EXPECT_EQ(compress(tile.data(), &length, pixels.data(), uLong(pixels.size())), Z_OK);
    std::vector<uint8_t> f(tiles * length);
    for (size_t k = 0; k < tiles; ++k) std::memcpy(f.data() + k * length, tile.data(), length);
    const uint32_t level = uint32_t(f.size());
    f.resize(level + 12 + 1024, 0);
    f[level + 8] = uint8_t(across), f[level + 9] = uint8_t(across >> 8);
    f[level + 10] = uint8_t(down), f[level + 11] = uint8_t(down >> 8);
    const size_t table = f.size();
    f.resize(table + 4 * (tiles + 1), 0);
    for (size_t k = 0; k <= tiles; ++k) PutLittle32(f, table + 4 * k, uint32_t(k * length));
    const size_t trailer = f.size();
    f.resize(trailer + 8, 0);
    PutLittle32(f, trailer, level);
    PutLittle32(f, trailer + 4, uint32_t(trailer));
    return f;
}

// A mosaic header with one piece, a 2 x 2 BMP at (pieceX, 0), or without pieces.
std::vector<uint8_t> Mosaic(uint32_t width, uint32_t height, bool withPiece = true, uint32_t pieceX = 0) {
    std::vector<uint8_t> f(28, 0);
    std::memcpy(f.data(), "MJP1", 4);
    PutLittle32(f, 16, width);
    PutLittle32(f, 20, height);
    if (!withPiece) return f;
    std::vector<uint8_t> piece;
    EXPECT_TRUE(testdata::MakeColourPicture(2, 2).Encode(piece, ImageTypeBmp));
    PutLittle32(f, 24, 1);
    f.resize(28 + 24, 0);
    PutLittle32(f, 28, pieceX);
    PutLittle32(f, 28 + 16, uint32_t(f.size()));
    PutLittle32(f, 28 + 20, uint32_t(piece.size()));
    Append(f, piece);
    return f;
}

// A chart whose every row record is its row number and the end of the row: no pixel at all.
std::vector<uint8_t> ChartOfEmptyRows(uint32_t width, uint32_t height) {
    std::vector<uint8_t> f = Chart(width, height);
    const size_t index = f.size() - 4 - 4 * size_t(height);
    const size_t row = size_t(f[index]) << 24 | size_t(f[index + 1]) << 16 | size_t(f[index + 2]) << 8 | f[index + 3];
    f[row] = 0x01, f[row + 1] = 0x00;  // row number 1, then end of row
    return f;
}

// An RLE8 BMP with a one-colour palette and the given run-length stream.
std::vector<uint8_t> RleBmp(uint32_t width, uint32_t height, const std::vector<uint8_t>& stream) {
    std::vector<uint8_t> f(14 + 40 + 4, 0);
    f[0] = 'B', f[1] = 'M';
    PutLittle32(f, 2, uint32_t(f.size() + stream.size()));
    PutLittle32(f, 10, uint32_t(f.size()));
    PutLittle32(f, 14, 40);
    PutLittle32(f, 18, width);
    PutLittle32(f, 22, height);
    f[26] = 1, f[28] = 8;
    PutLittle32(f, 30, 1);  // RLE8
    PutLittle32(f, 34, uint32_t(stream.size()));
    PutLittle32(f, 46, 1);  // colours used
    Append(f, stream);
    return f;
}

// One tile as large as the whole picture; the tile itself is a small valid PNG.
std::vector<uint8_t> TileMap(uint32_t width, uint32_t height) {
    const std::vector<uint8_t> tile = zmt2test::EncodePngDirect(4, 4, std::vector<zmt2test::Rgb>(16));
    return zmt2test::BuildFile(257, width, height, width, height, 1, 1, {tile}, tile);
}

// The readers' entry points with their options and warnings left out.
Status LoadChart(CxImage& image, const std::string& path) { return LoadBsbChart(image, path); }
Status LoadMap(CxImage& image, const std::string& path) { return LoadOzf2(image, path); }
Status LoadZmt2(CxImage& image, const std::string& path) { return CTileMapReader(nullptr).ReadMosaic(path, image); }

Status LoadPicture(CxImage& image, const std::string& path) {
    CxImage loaded;
    if (Status status = loaded.Load(path, ImageTypeBmp); !status) return status;
    image.Transfer(loaded);
    return Status();
}

struct StorageCase {
    const char* name;
    const char* extension;
    std::function<Status(CxImage&, const std::string&)> load;
    std::vector<uint8_t> file;  // a picture of more than 64 KiB
    uint32_t width, height;
};

// Above the threshold a picture's pixels go into a temporary file: where it cannot be made,
// every reader refuses the picture and leaves the target alone; where it can, all load.
TEST(PixelFile, EveryReaderRefusesAPictureWhosePixelsCannotBeStored) {
    const StorageCase cases[] = {
        {"BSB/KAP chart", ".kap", LoadChart, Chart(kWideRow, 3), kWideRow, 3},
        {"OZF2 map", ".ozf2", LoadMap, Map(1024, 1), kWideRow, 64},
        {"MJP mosaic", ".mjp", LoadMjp, Mosaic(kWideRow, 2), kWideRow, 2},
        {"ZMT2 mosaic", ".zmt2", LoadZmt2, TileMap(kWideRow, 3), kWideRow, 3},
        {"BMP", ".bmp", LoadPicture, RleBmp(kWideRow, 2, {4, 0, 0, 1}), kWideRow, 2},
    };
    testdata::TempDir dir;
    testdata::PixelFileScope files(64 << 10, dir.path());
    for (const StorageCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / (std::string("map") + c.extension);
        testdata::WriteFile(path, c.file);
        CxImage image = testdata::MakePalettePicture(3, 2);
        // Captured first: the capture's own file goes into the temporary folder (on Windows).
        ::testing::internal::CaptureStderr();
        files.SetFolder(dir / "missing");
        const Status refused = c.load(image, path.string());
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(refused.reason(), Reason::NoPictureFile) << refused.Message();
        EXPECT_EQ(image.GetWidth(), 3u) << "the target was touched";
        EXPECT_EQ(image.GetHeight(), 2u);

        files.SetFolder(dir.path());
        ASSERT_TRUE(c.load(image, path.string()));
        EXPECT_EQ(image.GetWidth(), c.width);
        EXPECT_EQ(image.GetHeight(), c.height);
        EXPECT_TRUE(image.PixelsInFile());
    }
}

// Loads path in a child process; the child's exit status: 0 refused with the target untouched
// and the peak memory grown by less than 16 MiB, 1 loaded, 2 refused at a larger cost, 3 the
// target touched.
int RefusedCheaply(const std::function<Status(CxImage&, const std::string&)>& load, const std::string& path) {
#ifdef _WIN32
    // No fork to measure a fresh process's peak: the refusal and the untouched target only.
    CxImage image = testdata::MakePalettePicture(3, 2);
    if (load(image, path)) return 1;
    return image.GetWidth() != 3 || image.GetHeight() != 2 ? 3 : 0;
#else
    const testdata::PeakGrowth growth = testdata::MeasurePeakGrowth([&] {
        CxImage image = testdata::MakePalettePicture(3, 2);
        if (load(image, path)) return 1;
        return image.GetWidth() != 3 || image.GetHeight() != 2 ? 3 : 0;
    });
    if (!growth.ran) return -1;
    return growth.result == 0 && growth.grownMiB >= 16 ? 2 : growth.result;
#endif
}

struct HostileCase {
    const char* name;
    const char* extension;
    std::function<Status(CxImage&, const std::string&)> load;
    std::vector<uint8_t> hostile;
    bool overBudget;                // refused by the pixel budget, which the refusal names
    std::vector<uint8_t> control;  // the same kind of file with pixels, at a modest size: loads
};

// Tiny files declaring giant pictures, and files from which nothing decodes: each is refused
// before the picture is allocated.
TEST(PixelBudget, TinyFilesAskingForGiantPicturesOrGivingNoPixelsAreRefusedCheaply) {
    const std::vector<uint8_t> grey4x4 = zmt2test::EncodePngDirect(4, 4, std::vector<zmt2test::Rgb>(16));
    std::vector<uint8_t> noTile = Map(500, 500);  // 32000 x 32000, within the budget
    const size_t table = noTile.size() - 8 - 4 * (size_t(500) * 500 + 1);
    for (size_t k = 0; k <= size_t(500) * 500; ++k) PutLittle32(noTile, table + 4 * k, 0);
    // Its first tile decodes (to 12 MB of pixels, from a few KB); the index puts its second
    // past the end of the file.
    const std::vector<uint8_t> plainTile = zmt2test::EncodePngDirect(2048, 2048, std::vector<zmt2test::Rgb>(2048 * 2048));
    std::vector<uint8_t> tilePastTheEnd =
        zmt2test::BuildFile(257, 30000, 30000, 2048, 2048, 15, 15, {plainTile, plainTile}, grey4x4);
    zmt2test::SetU32(tilePastTheEnd, 1084 + grey4x4.size() + 8 * 17, uint32_t(tilePastTheEnd.size()));
    const HostileCase cases[] = {
        {"chart RA=2000000000,1", ".kap", LoadChart, Chart(2000000000, 1), true, Chart(300, 2)},
        {"chart of 30000 x 30000 whose rows decode nothing", ".kap", LoadChart, ChartOfEmptyRows(30000, 30000),
         false, Chart(300, 2)},
        {"mosaic 26000 x 27000 without pieces", ".mjp", LoadMjp, Mosaic(26000, 27000, false), false, Mosaic(300, 2)},
        {"mosaic 26000 x 27000 whose piece lies outside", ".mjp", LoadMjp, Mosaic(26000, 27000, true, 26000), false,
         Mosaic(300, 2, true, 299)},
        {"RLE BMP 46340 x 46340", ".bmp", LoadPicture, RleBmp(46340, 46340, {4, 0, 0, 1}), true,
         RleBmp(300, 2, {4, 0, 0, 1})},
        {"RLE BMP 30000 x 30000 that draws nothing", ".bmp", LoadPicture, RleBmp(30000, 30000, {0, 0, 0, 2, 9, 9, 0, 1}),
         false, RleBmp(300, 2, {0, 2, 9, 1, 4, 0, 0, 1})},
        {"OZF2 map of 500 x 500 empty tiles", ".ozf2", LoadMap, noTile, false, Map(5, 1)},
        {"ZMT2 file 40000 x 40000", ".zmt2", LoadZmt2, TileMap(40000, 40000), true, TileMap(300, 2)},
        {"ZMT2 file 30000 x 30000 whose tile does not decode", ".zmt2", LoadZmt2,
         zmt2test::BuildFile(257, 30000, 30000, 30000, 30000, 1, 1, {std::vector<uint8_t>(40, 7)}, grey4x4), false,
         TileMap(300, 2)},
        {"ZMT2 file 30000 x 30000 whose second tile lies past its end", ".zmt2", LoadZmt2, tilePastTheEnd, false,
         TileMap(300, 2)},
    };
    testdata::TempDir dir;
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / (std::string("input") + c.extension);
        testdata::WriteFile(path, c.control);
        CxImage image;
        ::testing::internal::CaptureStderr();
        EXPECT_TRUE(c.load(image, path.string())) << "the control does not load";

        testdata::WriteFile(path, c.hostile);
        EXPECT_EQ(RefusedCheaply(c.load, path.string()), 0) << "1 loaded, 2 refused at a large cost, 3 target touched";
        const Status refused = c.load(image, path.string());
        ::testing::internal::GetCapturedStderr();
        EXPECT_FALSE(refused);
        EXPECT_EQ(refused.Message().find("over the pixel budget of 1073741824 (--max-pixels)") != std::string::npos,
                  c.overBudget)
            << refused.Message();
    }
}

// The budget is the process's, counted in pixels whatever their depth; 0 means none.
TEST(PixelBudget, SettingTheBudgetMovesTheLimit) {
    testdata::TempDir dir;
    const auto path = dir / "picture.bmp";
    std::vector<uint8_t> bmp;
    ASSERT_TRUE(testdata::MakeColourPicture(100, 50).Encode(bmp, ImageTypeBmp));
    testdata::WriteFile(path, bmp);
    struct {
        uint64_t budget;
        bool loads;
    } const cases[] = {{5000, true}, {4999, false}, {1, false}, {0, true}, {kDefaultPixelBudget, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.budget);
        SetPixelBudget(c.budget);
        CxImage image;
        const Status loaded = image.Load(path.string(), ImageTypeBmp);
        EXPECT_EQ(loaded.ok(), c.loads);
        if (!c.loads) {
            EXPECT_EQ(loaded.Message(), "100 x 50 pixels is over the pixel budget of " + std::to_string(c.budget) +
                                            " (--max-pixels)");
        }
    }
    SetPixelBudget(kDefaultPixelBudget);
}

// Found by fuzzing (kap-one-row-at-bound.kap): a chart of one row 2^31 - 1 pixels wide was
// exactly at the bound on pixel memory the program then had (2 GiB), and the reader's row buffer as wide as the picture doubled the memory
// to 4 GiB. The same shape at 96 MiB shows whether the chart is decoded without such a buffer:
// in a child process, the peak resident memory must grow by about the picture alone.
TEST(FuzzRegressions, OneWideRowChartNeedsNoSecondRowOfPixels) {
    BsbHeader header;
    ASSERT_TRUE(ReadBsbHeader(testdata::Path("fuzz/kap-one-row-at-bound.kap").string(), header));
    EXPECT_EQ(uint64_t((int64_t(header.width) + 3) / 4 * 4) * uint64_t(header.height), uint64_t(1) << 31);

    constexpr uint32_t kWidth = 96u << 20;
    testdata::TempDir dir;
    const auto path = dir / "wide.kap";
    // Comment lines make it a file of more than one byte for every 10000 pixels, as real charts are.
    testdata::WriteFile(path, Chart(kWidth, 1, kWidth / 10000));
#ifdef _WIN32
    GTEST_SKIP() << "measures a forked child's peak memory; there is no fork on Windows";
#else
    const testdata::PeakGrowth growth = testdata::MeasurePeakGrowth([&] {
        CxImage image;
        return int(LoadBsbChart(image, path.string()).ok() && image.GetWidth() == kWidth);
    });
    ASSERT_TRUE(growth.ran);
    EXPECT_EQ(growth.result, 1) << "the wide chart did not load";
    EXPECT_LT(growth.grownMiB, 96 + 48) << "loading needed far more memory than the picture";
#endif
}

// A 4 KiB TIFF whose uncompressed tiles would be 1 GB each (15925264 x 16 pixels): no thread's
// libtiff handle may get a buffer of that size for them.
TEST(FuzzRegressions, GiantUncompressedTilesCostNoBufferOfTheirSize) {
#ifdef _WIN32
    GTEST_SKIP() << "measures a forked child's peak memory; there is no fork on Windows";
#else
    const std::string path = testdata::Path("fuzz/tiff-giant-uncompressed-tile.tif").string();
    testdata::ThreadCountScope threads(2);
    const testdata::PeakGrowth growth = testdata::MeasurePeakGrowth([&] {
        CxImage image;
        return int(!image.Load(path, ImageTypeTiff).ok() && !image.IsValid());
    });
    ASSERT_TRUE(growth.ran);
    EXPECT_EQ(growth.result, 1) << "the file was not refused";
    EXPECT_LT(growth.grownMiB, 64) << "reading needed buffers of the tiles' size";
#endif
}

}  // namespace
