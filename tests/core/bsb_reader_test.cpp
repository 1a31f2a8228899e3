#include <gtest/gtest.h>
#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "readers/BsbReader.h"
#include "support/TestData.h"

namespace {

// One run in the chart's coding: colour index in the top `depth` bits of the low seven, the
// count (pixels - 1) in the rest of the start byte and in 7-bit continuation bytes.
std::vector<uint8_t> Run(int colour, uint32_t pixels, int depth) {
    const uint32_t count = pixels - 1;
    const int startBits = 7 - depth;
    int extra = 0;
    while ((uint64_t(count) >> (startBits + 7 * extra)) != 0) ++extra;
    std::vector<uint8_t> bytes;
    uint8_t start = uint8_t(colour << startBits) | uint8_t((count >> (7 * extra)) & ((1u << startBits) - 1));
    if (extra) start |= 0x80;
    bytes.push_back(start);
    for (int i = extra - 1; i >= 0; --i) bytes.push_back(uint8_t(((count >> (7 * i)) & 0x7F) | (i ? 0x80 : 0)));
    return bytes;
}

struct RunSpec {
    int colour;
    uint32_t pixels;
};

// A row record: the row number, the runs, the ending 0.
std::vector<uint8_t> Row(int number, const std::vector<RunSpec>& runs, int depth) {
    std::vector<uint8_t> bytes;
    if (number >= 128) bytes.push_back(uint8_t(0x80 | (number >> 7)));
    bytes.push_back(uint8_t(number & 0x7F));
    for (const RunSpec& r : runs) {
        const std::vector<uint8_t> run = Run(r.colour, r.pixels, depth);
        bytes.insert(bytes.end(), run.begin(), run.end());
    }
    bytes.push_back(0);
    return bytes;
}

void PutBigEndian(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}

// Header text, 0x1A, 0, depth byte, row records, row index, trailer.
std::vector<uint8_t> BuildChart(const std::string& header, int streamDepth,
                                const std::vector<std::vector<uint8_t>>& rows) {
    std::vector<uint8_t> file(header.begin(), header.end());
    file.push_back(0x1A);
    file.push_back(0);
    file.push_back(uint8_t(streamDepth));
    std::vector<uint32_t> offsets;
    for (const auto& row : rows) {
        offsets.push_back(uint32_t(file.size()));
        file.insert(file.end(), row.begin(), row.end());
    }
    const uint32_t index = uint32_t(file.size());
    for (uint32_t o : offsets) PutBigEndian(file, o);
    PutBigEndian(file, index);
    return file;
}

const char* const kPaletteLines = "RGB/1,10,20,30\nRGB/2,40,50,60\nRGB/3,70,80,90\n";

std::string SmallHeader(int width, int height, int depth = 4) {
    return "VER/3.0\nBSB/NA=Test,RA=" + std::to_string(width) + "," + std::to_string(height) +
           "\nKNP/SC=1000\n    DX=10.0,DY=10.0\nIFM/" + std::to_string(depth) + "\n" + kPaletteLines;
}

// Top-left picture coordinates to the kit's bottom-up storage.
uint8_t Pixel(const CxImage& image, uint32_t x, uint32_t y) {
    return image.GetPixelIndex(x, int64_t(image.GetHeight()) - 1 - y);
}

std::vector<uint8_t> RowPixels(const CxImage& image, uint32_t y) {
    std::vector<uint8_t> row;
    for (uint32_t x = 0; x < image.GetWidth(); ++x) row.push_back(Pixel(image, x, y));
    return row;
}

class BsbReaderTest : public ::testing::Test {
protected:
    // Writes the chart, loads it and keeps what went to the standard error stream (warnings)
    // and, after a failure, what the reader found wrong (a line, as the tables give it).
    bool Load(const std::vector<uint8_t>& file, CxImage& image) {
        const auto path = m_dir / "chart.kap";
        testdata::WriteFile(path, file);
        ::testing::internal::CaptureStderr();
        const Status loaded = LoadBsbChart(image, path.string());
        m_stderr = ::testing::internal::GetCapturedStderr();
        m_failure = loaded ? "" : loaded.Detail() + "\n";
        return loaded.ok();
    }
    bool ReadHeader(const std::string& text, BsbHeader& header, int streamDepth = 4) {
        const auto path = m_dir / "header.kap";
        testdata::WriteFile(path, BuildChart(text, streamDepth, {}));
        ::testing::internal::CaptureStderr();
        const Status read = ReadBsbHeader(path.string(), header);
        m_stderr = ::testing::internal::GetCapturedStderr();
        m_failure = read ? "" : read.Detail() + "\n";
        return read.ok();
    }

    testdata::TempDir m_dir;
    std::string m_stderr;
    std::string m_failure;
};

TEST_F(BsbReaderTest, DecodesRunsRowsAndPaletteOfASmallChart) {
    const int depth = 4;
    const std::vector<std::vector<uint8_t>> rows = {
        Row(1, {{1, 3}, {2, 4}, {3, 3}}, depth),
        Row(2, {{3, 10}}, depth),
        Row(3, {{2, 1}, {1, 9}}, depth),
    };
    CxImage image;
    ASSERT_TRUE(Load(BuildChart(SmallHeader(10, 3), depth, rows), image));
    EXPECT_EQ(m_stderr, "");
    ASSERT_EQ(image.GetWidth(), 10u);
    ASSERT_EQ(image.GetHeight(), 3u);
    ASSERT_EQ(image.GetBpp(), 8u);
    // Colour index i is palette entry i - 1; row 0 of the file is the picture's top row.
    EXPECT_EQ(RowPixels(image, 0), (std::vector<uint8_t>{0, 0, 0, 1, 1, 1, 1, 2, 2, 2}));
    EXPECT_EQ(RowPixels(image, 1), std::vector<uint8_t>(10, 2));
    EXPECT_EQ(RowPixels(image, 2), (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    const CxPaletteEntry c0 = image.GetPaletteColor(0), c2 = image.GetPaletteColor(2);
    EXPECT_EQ((std::vector<int>{c0.red, c0.green, c0.blue}), (std::vector<int>{10, 20, 30}));
    EXPECT_EQ((std::vector<int>{c2.red, c2.green, c2.blue}), (std::vector<int>{70, 80, 90}));
    const CxPaletteEntry c3 = image.GetPaletteColor(3);
    EXPECT_EQ(c3.red | c3.green | c3.blue, 0);
}

TEST_F(BsbReaderTest, DecodesLongRunsWithContinuationBytesAtEveryDepth) {
    for (int depth = 1; depth <= 7; ++depth) {
        SCOPED_TRACE("depth " + std::to_string(depth));
        const int top = (1 << depth) - 1;  // highest colour index of the depth
        const std::vector<std::vector<uint8_t>> rows = {
            Row(1, {{1, 1}, {top, 299}, {1, 2000}}, depth),  // counts needing 1 and 2 extra bytes
            Row(300, {{top, 2300}}, depth),                  // a two-byte row number
        };
        CxImage image;
        ASSERT_TRUE(Load(BuildChart(SmallHeader(2300, 2, depth), depth, rows), image));
        EXPECT_EQ(m_stderr, "");
        std::vector<uint8_t> expected(2300, 0);
        std::fill(expected.begin() + 1, expected.begin() + 300, uint8_t(top - 1));
        EXPECT_EQ(RowPixels(image, 0), expected);
        EXPECT_EQ(RowPixels(image, 1), std::vector<uint8_t>(2300, uint8_t(top - 1)));
    }
}

TEST_F(BsbReaderTest, ColourZeroBecomesEntry255) {
    // At depth 7 colour 0 with a count of 1 starts with the byte 0x01, which is not the row end.
    const std::vector<std::vector<uint8_t>> rows = {Row(1, {{0, 2}, {5, 2}}, 7)};
    CxImage image;
    ASSERT_TRUE(Load(BuildChart(SmallHeader(4, 1, 7), 7, rows), image));
    EXPECT_EQ(RowPixels(image, 0), (std::vector<uint8_t>{255, 255, 4, 4}));
}

struct PaletteCase {
    const char* name;
    std::string lines;
    std::vector<std::vector<int>> entries;  // expected red, green, blue of entries 0..n-1
};

TEST_F(BsbReaderTest, ColourLinesOutsideOneTo255AreIgnored) {
    const std::vector<PaletteCase> cases = {
        {"indices 0 and 256", "RGB/0,1,1,1\nRGB/1,10,20,30\nRGB/256,9,9,9\nRGB/2,40,50,60\n",
         {{10, 20, 30}, {40, 50, 60}, {0, 0, 0}}},
        // Every colour a line defines is kept, whatever the count of lines; gaps stay black.
        {"gap stays black, the colour after it is kept", "RGB/1,10,20,30\nRGB/3,70,80,90\n",
         {{10, 20, 30}, {0, 0, 0}, {70, 80, 90}}},
        {"a repeated index counts twice, the later colour holds", "RGB/2,1,2,3\nRGB/2,40,50,60\nRGB/3,7,8,9\n",
         {{0, 0, 0}, {40, 50, 60}, {7, 8, 9}}},
        {"colour values keep their low 8 bits", "RGB/1,266,-1,512\n", {{10, 255, 0}}},
        {"three numbers only", "RGB/1,10,20\nRGB/2,1,2,3\n", {{0, 0, 0}, {1, 2, 3}}},
        {"index 255 is the last one", "RGB/255,7,8,9\n", {{0, 0, 0}}},
    };
    for (const PaletteCase& c : cases) {
        SCOPED_TRACE(c.name);
        BsbHeader header;
        ASSERT_TRUE(ReadHeader("RA=4,1\nIFM/4\n" + c.lines, header));
        CxImage image;
        ASSERT_TRUE(Load(BuildChart("RA=4,1\nIFM/4\n" + c.lines, 4, {Row(1, {{1, 4}}, 4)}), image));
        for (size_t k = 0; k < c.entries.size(); ++k) {
            const CxPaletteEntry e = image.GetPaletteColor(uint8_t(k));
            EXPECT_EQ((std::vector<int>{e.red, e.green, e.blue}), c.entries[k]) << "entry " << k;
        }
    }
    BsbHeader header;
    ASSERT_TRUE(ReadHeader("RA=4,1\nIFM/4\nRGB/255,7,8,9\n", header));
    EXPECT_EQ(header.red[254], 7);
    EXPECT_EQ(header.blue[254], 9);
    CxImage image;
    ASSERT_TRUE(Load(BuildChart("RA=4,1\nIFM/4\nRGB/255,7,8,9\n", 4, {Row(1, {{1, 4}}, 4)}), image));
    const CxPaletteEntry last = image.GetPaletteColor(254);
    EXPECT_EQ((std::vector<int>{last.red, last.green, last.blue}), (std::vector<int>{7, 8, 9}));
}

// 256 accepted colour lines: the chart keeps its colours all the same.
TEST_F(BsbReaderTest, TwoHundredFiftySixColourLinesKeepThePalette) {
    std::string lines = "RGB/1,0,0,0\n";
    for (int i = 1; i < 256; ++i)
        lines += "RGB/" + std::to_string(i) + "," + std::to_string(i) + ",1," + std::to_string(255 - i) + "\n";
    BsbHeader header;
    ASSERT_TRUE(ReadHeader("RA=4,1\nIFM/4\n" + lines, header));
    CxImage image;
    ASSERT_TRUE(Load(BuildChart("RA=4,1\nIFM/4\n" + lines, 4, {Row(1, {{1, 4}}, 4)}), image));
    for (int k = 0; k < 255; ++k) {
        const CxPaletteEntry e = image.GetPaletteColor(uint8_t(k));
        EXPECT_EQ((std::vector<int>{e.red, e.green, e.blue}), (std::vector<int>{k + 1, 1, 254 - k})) << "entry " << k;
    }
}

struct HeaderCase {
    const char* name;
    std::string text;
    bool ok;
    int width, height;
    std::string message;
};

TEST_F(BsbReaderTest, HeaderTagsAndTheirFailures) {
    const std::string line1024(1024, 'x');
    const std::string line1025(1025, 'x');
    const std::vector<HeaderCase> cases = {
        {"four numbers", "BSB/NA=A,RA=0,0,12000,8000\nIFM/4\n", true, 12000, 8000, ""},
        {"two numbers", "BSB/NA=A,RA=12000,8000\nIFM/4\n", true, 12000, 8000, ""},
        {"two numbers before a tag", "BSB/NA=A,RA=10517,6966,DU=254\nIFM/4\n", true, 10517, 6966, ""},
        {"carriage returns dropped", "RA=\r12,\r34\r\nIFM/4\r\n", true, 12, 34, ""},
        {"later RA wins", "RA=1,2\nRA=3,4\nIFM/4\n", true, 3, 4, ""},
        {"missing RA", "BSB/NA=A\nIFM/4\n", false, -1, -1, "Could not read RA=<width>,<height>\n"},
        {"RA without numbers", "BSB/RA=wide,high\nIFM/4\n", false, -1, -1, "failed to read width,height from RA=\n"},
        {"RA with one number", "BSB/RA=12\nIFM/4\n", false, -1, -1, "failed to read width,height from RA=\n"},
        {"space before comma", "RA=12 ,34\nIFM/4\n", false, -1, -1, "failed to read width,height from RA=\n"},
        {"DX with letters", "RA=4,4\n  DX=ten,DY=10\nIFM/4\n", false, 4, 4, "failed to read xresolution\n"},
        {"DX with a number", "RA=4,4\n  DX=  1.5e1,DY=-3\nIFM/4\n", true, 4, 4, ""},
        {"DY with letters", "RA=4,4\n  DX=10,DY=ten\nIFM/4\n", false, 4, 4, "failed to read yresolution\n"},
        {"1024-character line", line1024 + "\nRA=5,6\nIFM/4\n", true, 5, 6, ""},
        {"1025-character line ends the parse", "IFM/4\n" + line1025 + "\nRA=5,6\n", false, -1, -1,
         "Could not read RA=<width>,<height>\n"},
        {"last line without line feed is ignored", "IFM/4\nRA=5,6", false, -1, -1,
         "Could not read RA=<width>,<height>\n"},
        {"zero byte ends the text", std::string("IFM/4\n\0RA=5,6\n", 14), false, -1, -1,
         "Could not read RA=<width>,<height>\n"},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        BsbHeader header;
        EXPECT_EQ(ReadHeader(c.text, header), c.ok);
        EXPECT_EQ(m_stderr + m_failure, c.message);
        if (c.ok || c.width != -1) {
            EXPECT_EQ(header.width, c.width);
            EXPECT_EQ(header.height, c.height);
        }
    }
}

struct DepthCase {
    const char* name;
    std::string ifm;  // "IFM/n\n" or empty
    int streamDepth;
    bool ok;
    int depth;
    std::string message;
};

TEST_F(BsbReaderTest, ColourDepthFromTheTagOrTheByteAfterTheHeader) {
    const std::vector<DepthCase> cases = {
        {"both agree", "IFM/4\n", 4, true, 4, ""},
        {"tag wins with a warning", "IFM/4\n", 3, true, 4,
         "Warning: depth from IFM tag (4) != depth from bitstream (3)\n"},
        {"no tag: byte after the header", "", 5, true, 5, ""},
        {"no tag, byte 0", "", 0, false, 0, "colour depth 0 is not between 1 and 7\n"},
        {"no tag, byte 8", "", 8, false, 0, "colour depth 8 is not between 1 and 7\n"},
        {"tag 9", "IFM/9\n", 9, false, 0, "colour depth 9 is not between 1 and 7\n"},
        {"tag keeps its low 8 bits", "IFM/263\n", 7, true, 7, ""},
    };
    for (const DepthCase& c : cases) {
        SCOPED_TRACE(c.name);
        BsbHeader header;
        EXPECT_EQ(ReadHeader("RA=4,1\n" + c.ifm, header, c.streamDepth), c.ok);
        EXPECT_EQ(m_stderr + m_failure, c.message);
        if (c.ok) {
            EXPECT_EQ(header.depth, c.depth);
        }
    }
}

TEST_F(BsbReaderTest, RowsAreDecodedWithTheTagDepthWhenTheByteDiffers) {
    // Coded at depth 4; the byte after the header says 3.
    const std::vector<std::vector<uint8_t>> rows = {Row(1, {{9, 2}, {3, 2}}, 4)};
    CxImage image;
    ASSERT_TRUE(Load(BuildChart("RA=4,1\nIFM/4\n", 3, rows), image));
    EXPECT_EQ(m_stderr, "Warning: depth from IFM tag (4) != depth from bitstream (3)\n");
    EXPECT_EQ(RowPixels(image, 0), (std::vector<uint8_t>{8, 8, 2, 2}));
}

TEST_F(BsbReaderTest, ShortRowsAndOverlongRuns) {
    const int depth = 4;
    const std::vector<std::vector<uint8_t>> rows = {
        Row(1, {{2, 20}}, depth),                    // full row
        Row(2, {{3, 10}, {4, 5}}, depth),            // 5 short: completed with the last colour
        Row(3, {{5, 12}}, depth),                    // 8 short: warning, the rest from the row above
        Row(4, {{6, 15}, {7, 10}, {8, 3}}, depth),   // runs past the width are dropped
        Row(5, {{9, 20}}, depth),                    // starts after the 0 byte of the row before
        Row(6, {{10, 13}}, depth),                   // 7 short: completed
    };
    CxImage image;
    ASSERT_TRUE(Load(BuildChart(SmallHeader(20, 6), depth, rows), image));
    EXPECT_EQ(m_stderr, "Warning: Short row for row 3 written=12 width=20\n");
    std::vector<uint8_t> row1(10, 2);
    row1.resize(20, 3);
    EXPECT_EQ(RowPixels(image, 0), std::vector<uint8_t>(20, 1));
    EXPECT_EQ(RowPixels(image, 1), row1);
    std::vector<uint8_t> row2 = row1;
    std::fill(row2.begin(), row2.begin() + 12, uint8_t(4));
    EXPECT_EQ(RowPixels(image, 2), row2);
    std::vector<uint8_t> row3(15, 5);
    row3.resize(20, 6);
    EXPECT_EQ(RowPixels(image, 3), row3);
    EXPECT_EQ(RowPixels(image, 4), std::vector<uint8_t>(20, 8));
    EXPECT_EQ(RowPixels(image, 5), std::vector<uint8_t>(20, 9));
}

TEST_F(BsbReaderTest, DamagedRowsKeepThePreviousRowAndTheFirstRowStartsAtZero) {
    const int depth = 4;
    std::vector<uint8_t> file = BuildChart(SmallHeader(10, 3), depth,
                                           {Row(1, {{2, 10}}, depth), Row(2, {{3, 2}}, depth), Row(3, {{4, 10}}, depth)});
    // Point row 0's index entry past the end of the file: its read meets the end at once.
    const size_t index = size_t(file[file.size() - 4]) << 24 | size_t(file[file.size() - 3]) << 16 |
                         size_t(file[file.size() - 2]) << 8 | file[file.size() - 1];
    for (int i = 0; i < 4; ++i) file[index + i] = 0x7F;
    CxImage image;
    ASSERT_TRUE(Load(file, image));
    EXPECT_NE(m_stderr.find("Warning: EOF reading row -1\n"), std::string::npos) << m_stderr;
    EXPECT_NE(m_stderr.find("Warning: Short row for row 2 written=2 width=10\n"), std::string::npos) << m_stderr;
    EXPECT_EQ(RowPixels(image, 0), std::vector<uint8_t>(10, 0));
    EXPECT_EQ(RowPixels(image, 1), (std::vector<uint8_t>{2, 2, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(RowPixels(image, 2), std::vector<uint8_t>(10, 3));
}

TEST_F(BsbReaderTest, RowRunningIntoTheEndOfTheFileWarns) {
    const int depth = 4;
    std::vector<uint8_t> row = Row(7, {{2, 3}, {3, 3}}, depth);
    row.pop_back();  // no ending 0: the row index follows directly, then the file ends
    BsbHeader header;
    const auto path = m_dir / "eof.kap";
    std::vector<uint8_t> file = BuildChart(SmallHeader(6, 1), depth, {row});
    // Make the row record the last thing before the end by dropping index and trailer.
    const size_t rowStart = file.size() - 8 - row.size();
    file.resize(rowStart + row.size());
    testdata::WriteFile(path, file);
    ASSERT_TRUE(ReadBsbHeader(path.string(), header));
    header.position = rowStart;
    std::vector<uint8_t> buffer(6, 0xEE);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(ReadBsbRow(header, buffer));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Warning: EOF reading row 7\n");
    EXPECT_EQ(buffer, (std::vector<uint8_t>{1, 1, 1, 2, 2, 2}));
}

TEST_F(BsbReaderTest, MissingFileAndEmptyHeaderFail) {
    // The reason comes back once, with the result; nothing is printed beside it.
    CxImage image;
    ::testing::internal::CaptureStderr();
    const Status missing = LoadBsbChart(image, (m_dir / "missing.kap").string());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(missing.Message(), std::strerror(ENOENT));

    EXPECT_FALSE(Load({0x1A, 0, 4, 0, 0, 0, 0}, image));
    EXPECT_EQ(m_stderr, "");
    EXPECT_FALSE(Load({}, image));
    EXPECT_FALSE(image.IsValid());
}

TEST_F(BsbReaderTest, HostileFilesFailWithoutTouchingTheTarget) {
    const int depth = 3;
    const std::vector<uint8_t> good =
        BuildChart(SmallHeader(16, 3, depth), depth,
                   {Row(1, {{1, 16}}, depth), Row(2, {{2, 8}, {3, 8}}, depth), Row(3, {{7, 16}}, depth)});
    CxImage keep = testdata::MakePalettePicture(5, 5);
    ASSERT_TRUE(Load(good, keep));

    // Cut anywhere before the row index, the last 4 bytes are no trailer: the index they name
    // lies outside the file. Cut inside the index, they may look like one: no crash is all
    // that can be asked.
    const size_t indexStart = size_t(good[good.size() - 2]) << 8 | good[good.size() - 1];
    ASSERT_EQ(indexStart, good.size() - 16);
    for (size_t length = 0; length < good.size(); ++length) {
        CxImage target = testdata::MakePalettePicture(5, 5);
        const bool loaded = Load(std::vector<uint8_t>(good.begin(), good.begin() + length), target);
        if (length <= indexStart) {
            EXPECT_FALSE(loaded) << length;
            EXPECT_EQ(target.GetWidth(), 5u);
        } else if (loaded) {
            EXPECT_EQ(target.GetWidth(), 16u);
        }
    }

    struct Absurd {
        const char* name;
        std::vector<uint8_t> file;
    };
    auto withTrailer = [&](uint32_t index) {
        std::vector<uint8_t> f = good;
        for (int i = 0; i < 4; ++i) f[f.size() - 4 + i] = uint8_t(index >> (24 - 8 * i));
        return f;
    };
    const std::vector<Absurd> absurd = {
        {"index past the end", withTrailer(0xFFFFFFF0u)},
        {"index in the last entries", withTrailer(uint32_t(good.size() - 8))},
        {"huge picture", BuildChart("RA=2000000000,2000000000\nIFM/3\n", depth, {Row(1, {{1, 1}}, depth)})},
        {"negative size", BuildChart("RA=-5,-7\nIFM/3\n", depth, {Row(1, {{1, 1}}, depth)})},
        {"zero width", BuildChart("RA=0,1\nIFM/3\n", depth, {Row(1, {{1, 1}}, depth)})},
        {"taller than its index", BuildChart("RA=1,400000000\nIFM/3\n", depth, {Row(1, {{1, 1}}, depth)})},
    };
    for (const Absurd& a : absurd) {
        SCOPED_TRACE(a.name);
        CxImage target = testdata::MakePalettePicture(5, 5);
        EXPECT_FALSE(Load(a.file, target));
        EXPECT_EQ(target.GetWidth(), 5u);
    }
}

TEST_F(BsbReaderTest, CorruptedBytesNeverCrashTheReader) {
    const int depth = 2;
    const std::vector<uint8_t> good = BuildChart(
        SmallHeader(9, 4, depth), depth,
        {Row(1, {{1, 9}}, depth), Row(2, {{2, 300}}, depth), Row(3, {{3, 4}, {1, 5}}, depth), Row(4, {{2, 9}}, depth)});
    for (size_t i = 0; i < good.size(); ++i) {
        for (uint8_t value : {uint8_t(0x00), uint8_t(0x80), uint8_t(0xFF)}) {
            std::vector<uint8_t> file = good;
            file[i] = value;
            CxImage image;
            if (Load(file, image)) {
                EXPECT_EQ(image.GetBpp(), 8u);
                EXPECT_GT(image.GetWidth() * image.GetHeight(), 0u);
            }
        }
    }
}

// ---- The real chart against GDAL's independent decoder ----

struct PalettePng {
    uint32_t width = 0, height = 0;
    std::vector<png_color> palette;
    std::vector<uint8_t> indices;  // top row first
};

bool ReadPalettePng(const std::string& path, PalettePng& out) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    bool ok = false;
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, f);
        png_read_png(png, info, PNG_TRANSFORM_PACKING | PNG_TRANSFORM_STRIP_16, nullptr);
        if (png_get_color_type(png, info) == PNG_COLOR_TYPE_PALETTE) {
            out.width = png_get_image_width(png, info);
            out.height = png_get_image_height(png, info);
            png_colorp colours = nullptr;
            int count = 0;
            png_get_PLTE(png, info, &colours, &count);
            out.palette.assign(colours, colours + count);
            png_bytepp rows = png_get_rows(png, info);
            out.indices.resize(size_t(out.width) * out.height);
            for (uint32_t y = 0; y < out.height; ++y)
                std::copy(rows[y], rows[y] + out.width, out.indices.begin() + size_t(y) * out.width);
            ok = true;
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return ok;
}

TEST(BsbRealChart, HeaderOfTheChart) {
    BsbHeader header;
    ASSERT_TRUE(ReadBsbHeader(testdata::Path("NZ61401.KAP").string(), header));
    EXPECT_EQ(header.width, 10517);
    EXPECT_EQ(header.height, 6966);
    EXPECT_EQ(header.depth, 4);
    EXPECT_EQ((std::vector<int>{header.red[13], header.green[13], header.blue[13]}), (std::vector<int>{193, 66, 255}));
}

TEST(BsbRealChart, DecodesExactlyAsGdal) {
    if (std::system("command -v gdal_translate >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "gdal_translate not installed (package gdal-bin): cross-check skipped";
    testdata::TempDir dir;
    const std::string png = (dir / "chart.png").string();
    const std::string command =
        "gdal_translate -q -of PNG '" + testdata::Path("NZ61401.KAP").string() + "' '" + png + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    PalettePng reference;
    ASSERT_TRUE(ReadPalettePng(png, reference));

    CxImage image;
    ASSERT_TRUE(LoadBsbChart(image, testdata::Path("NZ61401.KAP").string()));
    ASSERT_EQ(image.GetWidth(), reference.width);
    ASSERT_EQ(image.GetHeight(), reference.height);
    ASSERT_EQ(reference.palette.size(), 15u);
    for (size_t k = 0; k < 256; ++k) {
        const CxPaletteEntry e = image.GetPaletteColor(uint8_t(k));
        const png_color want = k < reference.palette.size() ? reference.palette[k] : png_color{0, 0, 0};
        EXPECT_EQ((std::vector<int>{e.red, e.green, e.blue}), (std::vector<int>{want.red, want.green, want.blue}))
            << "palette entry " << k;
    }
    size_t differences = 0;
    for (uint32_t y = 0; y < reference.height; ++y) {
        const uint8_t* row = image.GetBits(reference.height - 1 - y);
        const uint8_t* want = reference.indices.data() + size_t(y) * reference.width;
        for (uint32_t x = 0; x < reference.width; ++x) differences += row[x] != want[x];
    }
    EXPECT_EQ(differences, 0u);
}

}  // namespace
