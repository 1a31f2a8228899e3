/*
 * Runs the chart reader on small charts built byte by byte in memory, then on one real chart that
 * another decoder also reads. The fixture writes those bytes to a temporary file, calls the reader
 * and keeps standard error, the failure text and the warnings as separate strings, so a test can
 * demand exact wording as well as exact pixels. Colour numbers are off by one throughout: colour i
 * of the file is expected as palette entry i - 1, and expected rows are written top row first
 * although the image stores them bottom up. Damaged input falls into two groups: charts that still
 * load with warnings, and charts that fail and must leave the caller's image as it was.
 */
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "readers/BsbReader.h"
#include "support/ChartBytes.h"
#include "support/TestData.h"

namespace {

using chartbytes::BuildChart;
using chartbytes::Row;

// Colours 1, 2 and 3 of the chart, which the reader stores as entries 0, 1 and 2. Tests that use
// these lines can draw with other colours too, since the expected pixels are indices and not
// colours.
const char* const kPaletteLines = "RGB/1,10,20,30\nRGB/2,40,50,60\nRGB/3,70,80,90\n";

// The depth written after IFM/ has to equal the depth handed to BuildChart as the byte after the
// header. If the two differ the load warns, and tests that expect an empty warning list would fail
// for that reason alone.
std::string SmallHeader(int width, int height, int depth = 4) {
    return "VER/3.0\nBSB/NA=Test,RA=" + std::to_string(width) + "," + std::to_string(height) +
           "\nKNP/SC=1000\n    DX=10.0,DY=10.0\nIFM/" + std::to_string(depth) + "\n" + kPaletteLines;
}

// Top-left picture coordinates to the kit's bottom-up storage.
uint8_t Pixel(const CxImage& image, uint32_t x, uint32_t y) {
    // With a height of 3, y = 0 reads stored row 2 and y = 2 reads stored row 0. The height is
    // widened to a signed 64-bit value first, so the subtraction is not done in unsigned 32-bit
    // arithmetic.
    return image.GetPixelIndex(x, int64_t(image.GetHeight()) - 1 - y);
}

// Goes through Pixel, so y counts from the top here as well and the result can be compared with
// the rows in the order BuildChart received them.
std::vector<uint8_t> RowPixels(const CxImage& image, uint32_t y) {
    std::vector<uint8_t> row;
    for (uint32_t x = 0; x < image.GetWidth(); ++x) row.push_back(Pixel(image, x, y));
    return row;
}

// Each test gets its own fixture object and therefore its own folder. Within a test, Load and
// ReadHeader write over the same two file names and the same result strings, so expectations about
// one call must be checked before the next call.
class BsbReaderTest : public ::testing::Test {
protected:
    // Writes the chart, loads it and keeps what went to the standard error stream.
    // Writes the chart, loads it and keeps what went to the standard error stream, the
    // warnings the load gave and, after a failure, what the reader found wrong (a line).
    bool Load(const std::vector<uint8_t>& file, CxImage& image, const ReaderOptions& options = {}) {
        const auto path = m_dir / "chart.kap";
        testdata::WriteFile(path, file);
        // Tests call Load in loops and check the number of warnings, so those of an earlier chart
        // must be gone before the reader gets the list.
        m_warnings.clear();
        ::testing::internal::CaptureStderr();
        // The reader call sits alone between starting and ending the capture. GoogleTest allows
        // one capture of the stream at a time, so leaving early here would break the next call.
        const Status loaded = LoadBsbChart(image, path.string(), options, &m_warnings);
        m_stderr = ::testing::internal::GetCapturedStderr();
        // The line feed makes the text a full line, so a test can compare m_stderr + m_failure
        // with one expected string. After success the text is empty, which also clears the failure
        // of an earlier call.
        m_failure = loaded ? "" : loaded.Detail() + "\n";
        return loaded.ok();
    }
    // Builds a chart with no rows, so the reader has nothing but the header text and the depth
    // byte to go by. Warnings of this call end up in header.warnings and not in m_warnings, which
    // still holds those of the last Load.
    bool ReadHeader(const std::string& text, BsbHeader& header, int streamDepth = 4) {
        const auto path = m_dir / "header.kap";
        // streamDepth is the byte placed after the header text. It is separate from the IFM/ value
        // inside the text so that tests can make the two disagree.
        testdata::WriteFile(path, BuildChart(text, streamDepth, {}));
        ::testing::internal::CaptureStderr();
        const Status read = ReadBsbHeader(path.string(), header);
        m_stderr = ::testing::internal::GetCapturedStderr();
        m_failure = read ? "" : read.Detail() + "\n";
        return read.ok();
    }
    // Looks for a part of a warning, in the warnings of the last Load. Tests that care about the
    // full wording or the number of warnings compare m_warnings directly.
    bool Warned(const std::string& text) const {
        return std::any_of(m_warnings.begin(), m_warnings.end(),
                           [&](const std::string& w) { return w.find(text) != std::string::npos; });
    }

    testdata::TempDir m_dir;
    std::string m_stderr;
    std::string m_failure;
    ReaderWarnings m_warnings;
};

// Each pair in a Row is a colour and a run length, and the lengths add up to the width: 3 + 4 + 3
// = 10 in the first row. Since no row is short or overlong, the load has to be silent.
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
    EXPECT_TRUE(m_warnings.empty());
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
    // Three colour lines fill entries 0 to 2, so entry 3 is the first unused one. OR-ing its
    // components gives 0 only when all three are 0, which means black.
    const CxPaletteEntry c3 = image.GetPaletteColor(3);
    EXPECT_EQ(c3.red | c3.green | c3.blue, 0);
}

TEST_F(BsbReaderTest, DecodesLongRunsWithContinuationBytesAtEveryDepth) {
    for (int depth = 1; depth <= 7; ++depth) {
        SCOPED_TRACE("depth " + std::to_string(depth));
        // Depth 1 gives 1 and depth 7 gives 127. At depth 1 the highest colour is also colour 1,
        // so all the runs of the first row have the same colour and the expected row is entry 0
        // throughout.
        const int top = (1 << depth) - 1;  // highest colour index of the depth
        // The first row is 1 + 299 + 2000 = 2300 pixels, the full width. The second record carries
        // the number 300 although it is the second row, and it must still land in picture row 1
        // without a warning, so the number in a record does not decide its place.
        const std::vector<std::vector<uint8_t>> rows = {
            Row(1, {{1, 1}, {top, 299}, {1, 2000}}, depth),  // counts needing 1 and 2 extra bytes
            Row(300, {{top, 2300}}, depth),                  // a two-byte row number
        };
        CxImage image;
        ASSERT_TRUE(Load(BuildChart(SmallHeader(2300, 2, depth), depth, rows), image));
        EXPECT_EQ(m_stderr, "");
        EXPECT_TRUE(m_warnings.empty());
        std::vector<uint8_t> expected(2300, 0);
        // The middle run covers x = 1 to 299, after the single pixel at x = 0. Its colour top
        // becomes entry top - 1, for example 14 at depth 4.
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
    // The usual shift by one is done in 8 bits: 0 - 1 wraps to 255, while colour 5 becomes 4 as
    // expected.
    EXPECT_EQ(RowPixels(image, 0), (std::vector<uint8_t>{255, 255, 4, 4}));
}

// colourCount counts the accepted colour lines and not the highest entry in use. With lines for
// colours 1 and 3 it is 2, although the palette reaches entry 2 and has a black gap at entry 1.
struct PaletteCase {
    const char* name;
    std::string lines;
    int colourCount;
    std::vector<std::vector<int>> entries;  // expected red, green, blue of entries 0..n-1
};

TEST_F(BsbReaderTest, ColourLinesOutsideOneTo255AreIgnored) {
    // Out-of-range components are cut to a byte: 266 becomes 10, -1 becomes 255 and 512 becomes 0.
    // A line with an index but just two components is dropped whole, so colour 1 stays black and
    // does not add to the count.
    const std::vector<PaletteCase> cases = {
        {"indices 0 and 256", "RGB/0,1,1,1\nRGB/1,10,20,30\nRGB/256,9,9,9\nRGB/2,40,50,60\n", 2,
         {{10, 20, 30}, {40, 50, 60}, {0, 0, 0}}},
        // Every colour a line defines is kept, whatever the count of lines; gaps stay black.
        {"gap stays black, the colour after it is kept", "RGB/1,10,20,30\nRGB/3,70,80,90\n", 2,
         {{10, 20, 30}, {0, 0, 0}, {70, 80, 90}}},
        {"a repeated index counts twice, the later colour holds", "RGB/2,1,2,3\nRGB/2,40,50,60\nRGB/3,7,8,9\n", 3,
         {{0, 0, 0}, {40, 50, 60}, {7, 8, 9}}},
        {"colour values keep their low 8 bits", "RGB/1,266,-1,512\n", 1, {{10, 255, 0}}},
        {"three numbers only", "RGB/1,10,20\nRGB/2,1,2,3\n", 1, {{0, 0, 0}, {1, 2, 3}}},
        {"index 255 is the last one", "RGB/255,7,8,9\n", 1, {{0, 0, 0}}},
    };
    for (const PaletteCase& c : cases) {
        SCOPED_TRACE(c.name);
        BsbHeader header;
        ASSERT_TRUE(ReadHeader("RA=4,1\nIFM/4\n" + c.lines, header));
        EXPECT_EQ(header.colourCount, c.colourCount);
        CxImage image;
        // The same text goes through a full load because the header holds the colours in arrays of
        // its own, while the picture's palette is what the expected entries describe.
        ASSERT_TRUE(Load(BuildChart("RA=4,1\nIFM/4\n" + c.lines, 4, {Row(1, {{1, 4}}, 4)}), image));
        for (size_t k = 0; k < c.entries.size(); ++k) {
            const CxPaletteEntry e = image.GetPaletteColor(uint8_t(k));
            EXPECT_EQ((std::vector<int>{e.red, e.green, e.blue}), c.entries[k]) << "entry " << k;
        }
    }
    // The table above checks entries from 0 upwards and sees just the black entry 0 for a lone
    // colour 255. Here the other end is read, both in the header arrays and in the palette: colour
    // 255 must be at position 254.
    BsbHeader header;
    ASSERT_TRUE(ReadHeader("RA=4,1\nIFM/4\nRGB/255,7,8,9\n", header));
    EXPECT_EQ(header.red[254], 7);
    EXPECT_EQ(header.blue[254], 9);
    CxImage image;
    ASSERT_TRUE(Load(BuildChart("RA=4,1\nIFM/4\nRGB/255,7,8,9\n", 4, {Row(1, {{1, 4}}, 4)}), image));
    const CxPaletteEntry last = image.GetPaletteColor(254);
    EXPECT_EQ((std::vector<int>{last.red, last.green, last.blue}), (std::vector<int>{7, 8, 9}));
}

// 256 accepted colour lines wrap the 8-bit count to 0; the chart keeps its colours all the same.
TEST_F(BsbReaderTest, TwoHundredFiftySixColourLinesKeepThePalette) {
    std::string lines = "RGB/1,0,0,0\n";
    // The loop adds colours 1 to 255 after the line for colour 1 above, which makes 256 lines for
    // 255 colours. The later line for colour 1 wins, so entry 0 is 1, 1, 254, and entry 254 ends
    // at 255, 1, 0.
    for (int i = 1; i < 256; ++i)
        lines += "RGB/" + std::to_string(i) + "," + std::to_string(i) + ",1," + std::to_string(255 - i) + "\n";
    BsbHeader header;
    ASSERT_TRUE(ReadHeader("RA=4,1\nIFM/4\n" + lines, header));
    EXPECT_EQ(header.colourCount, 0);
    CxImage image;
    ASSERT_TRUE(Load(BuildChart("RA=4,1\nIFM/4\n" + lines, 4, {Row(1, {{1, 4}}, 4)}), image));
    for (int k = 0; k < 255; ++k) {
        const CxPaletteEntry e = image.GetPaletteColor(uint8_t(k));
        EXPECT_EQ((std::vector<int>{e.red, e.green, e.blue}), (std::vector<int>{k + 1, 1, 254 - k})) << "entry " << k;
    }
}

// The field said has two uses. When ok is false it is the complete error line, compared with its
// line feed; when ok is true it is the single expected warning, or empty for none.
struct TableCase {
    std::string header;
    std::string asked;
    bool ok;
    std::vector<int> colour;  // entry 0's red, green, blue
    std::string said;         // the error on standard error, or a warning
};

// The colour table in use: RGB/, else the first present of DAY/, DSK/, NGT/, NGR/, GRY/, PRC/,
// PRG/ with a warning; or the one asked for by name or tag, a table the chart lacks being an
// error that names the tables it has.
TEST_F(BsbReaderTest, ColourTablesByName) {
    const std::string all = "RA=4,1\nIFM/4\nRGB/1,1,2,3\nDAY/1,4,5,6\nNGT/1,7,8,9\nNGR/1,10,11,12\n";
    const std::string has = "RGB/ (rgb), DAY/ (day), NGT/ (night), NGR/ (red)";
    // Each table gives colour 1 different components, so entry 0 alone tells which table was used.
    // The charts without RGB/ show both sides of the rule: a missing table is replaced with a
    // warning if none was asked for, but is an error if it was asked for by name.
    const std::vector<TableCase> cases = {
        {all, "", true, {1, 2, 3}, ""},
        {all, "rgb", true, {1, 2, 3}, ""},
        {all, "day", true, {4, 5, 6}, ""},
        {all, "Night", true, {7, 8, 9}, ""},
        {all, "NGT", true, {7, 8, 9}, ""},
        {all, "ngr/", true, {10, 11, 12}, ""},
        {all, "red", true, {10, 11, 12}, ""},
        {all, "dusk", false, {}, "the chart has no DSK/ colour table (dusk); it has " + has + "\n"},
        {all, "print-grey", false, {}, "the chart has no PRG/ colour table (print-grey); it has " + has + "\n"},
        {all, "mauve", false, {},
         "no colour table is called mauve (expected rgb, day, dusk, night, red, grey, print or print-grey)\n"},
        {"RA=4,1\nIFM/4\nNGT/1,7,8,9\nDSK/1,4,5,6\n", "", true, {4, 5, 6},
         "the chart has no RGB/ colour table; its DSK/ table (dusk) is used"},
        {"RA=4,1\nIFM/4\nPRG/1,4,5,6\n", "", true, {4, 5, 6},
         "the chart has no RGB/ colour table; its PRG/ table (print-grey) is used"},
        {"RA=4,1\nIFM/4\n", "", true, {0, 0, 0}, "the chart has no colour table; every colour is black"},
        {"RA=4,1\nIFM/4\n", "rgb", false, {}, "the chart has no RGB/ colour table (rgb); it has none\n"},
    };
    for (const TableCase& c : cases) {
        SCOPED_TRACE(c.header + " asked: " + c.asked);
        // The image starts as a 5 x 5 picture so that a refused table can be seen to leave it
        // alone. A successful load would make it 4 pixels wide.
        CxImage image = testdata::MakePalettePicture(5, 5);
        EXPECT_EQ(Load(BuildChart(c.header, 4, {Row(1, {{1, 4}}, 4)}), image, {c.asked}), c.ok);
        if (!c.ok) {
            EXPECT_EQ(m_stderr + m_failure, c.said);
            EXPECT_EQ(image.GetWidth(), 5u);
            continue;
        }
        EXPECT_EQ(m_stderr, "");
        // Compares the whole list, so an additional warning fails the test just as a missing or
        // reworded one does.
        EXPECT_EQ(m_warnings, c.said.empty() ? ReaderWarnings{} : ReaderWarnings{c.said});
        const CxPaletteEntry e = image.GetPaletteColor(0);
        EXPECT_EQ((std::vector<int>{e.red, e.green, e.blue}), c.colour);
    }
}

// A width of -1 in a failing case means the size is not checked. Failing cases with a real size
// expect the header to keep what was read before the failure.
struct HeaderCase {
    const char* name;
    std::string text;
    bool ok;
    int width, height;
    std::string message;
};

TEST_F(BsbReaderTest, HeaderTagsAndTheirFailures) {
    // The longest line the parser takes and one character more. The accepted one stands before RA=
    // and the size is still read; the longer one also stands before RA=, and there the size must
    // be reported as missing.
    const std::string line1024(1024, 'x');
    const std::string line1025(1025, 'x');
    // The case with a zero byte passes its length, 14, to the string: 6 characters for the first
    // line, the zero byte, and 7 for the second line. Without the length the text would end at the
    // zero byte and RA= would not be in the file.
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
        // Stray bytes real files carry inside their text are left out of it.
        {"zero byte inside the text", std::string("IFM/4\n\0RA=5,6\n", 14), true, 5, 6, ""},
        {"0x1A inside a line", "IFM/4\nRA=5\x1A,6\n", true, 5, 6, ""},
        {"text ends 1A 0D 0A 1A 00", "IFM/4\nRA=5,6\n\x1A\r\n", true, 5, 6, ""},
        {"line feed, carriage return line ends", "IFM/4\n\rRA=5,6\n\r", true, 5, 6, ""},
        {"old NOS/ header, four numbers", "NOS/NA=A,RA=0,0,640,480\n", true, 640, 480, ""},
        {"RA= on a continuation line", "BSB/NA=A\n RA=7,8,DU=254\nIFM/4\n", true, 7, 8, ""},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        BsbHeader header;
        EXPECT_EQ(ReadHeader(c.text, header), c.ok);
        EXPECT_EQ(m_stderr + m_failure, c.message);
        // For example, letters after DX= make the call fail, yet RA=4,4 was already parsed and the
        // header must hold 4 and 4.
        if (c.ok || c.width != -1) {
            EXPECT_EQ(header.width, c.width);
            EXPECT_EQ(header.height, c.height);
        }
    }
}

// ifm and streamDepth are the two sources of the depth. depth is compared just for the cases that
// succeed, and an empty warning demands that no warning mentions the colour depth.
struct DepthCase {
    const char* name;
    std::string ifm;  // "IFM/n\n" or empty
    int streamDepth;
    bool ok;
    int depth;
    std::string message;  // what the reader found wrong
    std::string warning;  // a warning holds it; empty: no warning
};

TEST_F(BsbReaderTest, ColourDepthFromTheTagOrTheByteAfterTheHeader) {
    const std::string disagree = "the colour depth of IFM/ (";
    // A value outside 1 to 7 loses to a usable one from the other source, whichever side it is on.
    // The tag is cut to 8 bits before the comparison: 263 - 256 = 7 agrees with the byte 7 and
    // gives no warning, while 255 becomes -1 and is reported as such.
    const std::vector<DepthCase> cases = {
        {"both agree", "IFM/4\n", 4, true, 4, "", ""},
        {"no rows to tell: the tag, with a warning", "IFM/4\n", 3, true, 4, "", disagree + "4) and of the byte after the header (3) disagree; the rows are read at depth 4"},
        {"no tag: byte after the header", "", 5, true, 5, "", ""},
        {"no tag, byte 0", "", 0, false, 0, "colour depth 0 is not between 1 and 7\n", ""},
        {"no tag, byte 8", "", 8, false, 0, "colour depth 8 is not between 1 and 7\n", ""},
        {"tag 9, byte 9", "IFM/9\n", 9, false, 0, "colour depth 9 is not between 1 and 7\n", ""},
        {"tag 9, byte 4: the byte", "IFM/9\n", 4, true, 4, "", disagree + "9)"},
        {"tag 4, byte 0: the tag", "IFM/4\n", 0, true, 4, "", disagree + "4)"},
        {"tag 255 (-1 in 8 bits), byte 4: the byte", "IFM/255\n", 4, true, 4, "", disagree + "-1)"},
        {"tag keeps its low 8 bits", "IFM/263\n", 7, true, 7, "", ""},
    };
    for (const DepthCase& c : cases) {
        SCOPED_TRACE(c.name);
        BsbHeader header;
        EXPECT_EQ(ReadHeader("RA=4,1\n" + c.ifm, header, c.streamDepth), c.ok);
        EXPECT_EQ(m_stderr + m_failure, c.message);
        if (c.ok) {
            EXPECT_EQ(header.depth, c.depth);
        }
        // The header may carry warnings on other subjects, so those on the colour depth are picked
        // out before counting them.
        std::vector<std::string> depthWarnings;
        for (const std::string& w : header.warnings)
            if (w.find("colour depth") != std::string::npos) depthWarnings.push_back(w);
        if (c.warning.empty()) {
            EXPECT_TRUE(depthWarnings.empty());
        } else {
            ASSERT_EQ(depthWarnings.size(), 1u);
            // Searching backwards from position 0 can match at the very start alone, so this is a
            // test for a prefix. Most cases give just the beginning of the warning, up to the
            // tag's value.
            EXPECT_EQ(depthWarnings[0].rfind(c.warning, 0), 0u) << depthWarnings[0];
        }
    }
}

// Where the tag and the byte disagree, the rows are read at the depth under which they add up
// to the chart's width, whichever gives it; when neither does better, the tag's.
TEST_F(BsbReaderTest, RowsAreDecodedAtTheDepthTheyFit) {
    struct Case {
        int ifm, stream, coded;
    };
    // The tag is right in the first and fourth cases and the byte in the other three, with the
    // wrong value both below and above the right one. A reader that favoured one source, or the
    // smaller or larger depth, would fail at least one case.
    for (const Case c : {Case{4, 3, 4}, Case{3, 4, 4}, Case{7, 4, 4}, Case{4, 7, 4}, Case{2, 5, 5}}) {
        SCOPED_TRACE("IFM/" + std::to_string(c.ifm) + ", byte " + std::to_string(c.stream));
        std::vector<chartbytes::RunSpec> runs;
        std::vector<uint8_t> top;
        // Eight runs of 8 pixels fill the width of 64. The colours go 1, 2, 3, 4 and round again,
        // which gives entries 0 to 3 in the expected row.
        for (int j = 0; j < 8; ++j) {
            runs.push_back({j % 4 + 1, 8});
            top.insert(top.end(), 8, uint8_t(j % 4));
        }
        const std::vector<std::vector<uint8_t>> rows = {Row(1, runs, c.coded), Row(2, {{1, 64}}, c.coded)};
        CxImage image;
        ASSERT_TRUE(Load(BuildChart("RA=64,2\nIFM/" + std::to_string(c.ifm) + "\n", c.stream, rows), image));
        // The warning is expected even where the tag was right, because it reports the
        // disagreement as well as the choice made.
        EXPECT_TRUE(Warned("the rows are read at depth " + std::to_string(c.coded))) << m_warnings.size();
        EXPECT_EQ(RowPixels(image, 0), top);
        EXPECT_EQ(RowPixels(image, 1), std::vector<uint8_t>(64, 0));
    }
}

TEST_F(BsbReaderTest, ShortRowsAndOverlongRuns) {
    const int depth = 4;
    // The rows sit on both sides of the limit of 8 missing pixels. Row 6 is 7 short and is
    // completed silently, row 3 is 8 short and gives the one warning. In row 4 the second run is
    // cut to the 5 pixels left after the first 15, and the third is dropped without shifting row
    // 5.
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
    EXPECT_EQ(m_stderr, "");
    ASSERT_EQ(m_warnings.size(), 1u);
    EXPECT_EQ(m_warnings[0], "1 row is 8 or more pixels short (the first: row 2 from the top); the rest of such a row "
                             "repeats the row above, white at the top");
    std::vector<uint8_t> row1(10, 2);
    row1.resize(20, 3);
    EXPECT_EQ(RowPixels(image, 0), std::vector<uint8_t>(20, 1));
    EXPECT_EQ(RowPixels(image, 1), row1);
    // Starts from a copy of the row above because the short row keeps that row's pixels from x =
    // 12 on, which are entry 3. The 12 pixels it has itself are entry 4.
    std::vector<uint8_t> row2 = row1;
    std::fill(row2.begin(), row2.begin() + 12, uint8_t(4));
    EXPECT_EQ(RowPixels(image, 2), row2);
    std::vector<uint8_t> row3(15, 5);
    row3.resize(20, 6);
    EXPECT_EQ(RowPixels(image, 3), row3);
    EXPECT_EQ(RowPixels(image, 4), std::vector<uint8_t>(20, 8));
    EXPECT_EQ(RowPixels(image, 5), std::vector<uint8_t>(20, 9));
}

TEST_F(BsbReaderTest, AnEntryPastTheEndIsRecoveredAndAShortRowKeepsTheRowAbove) {
    const int depth = 4;
    std::vector<uint8_t> file = BuildChart(SmallHeader(10, 3), depth,
                                           {Row(1, {{2, 10}}, depth), Row(2, {{3, 2}}, depth), Row(3, {{4, 10}}, depth)});
    // Point row 0's index entry past the end of the file.
    const size_t index = chartbytes::BigEndian(file, file.size() - 4);
    // The entry becomes 0x7F7F7F7F, over two thousand million and far beyond this small file. The
    // record itself is untouched, which is why the row can be found again by reading the rows in
    // order.
    for (int i = 0; i < 4; ++i) file[index + i] = 0x7F;
    CxImage image;
    ASSERT_TRUE(Load(file, image));
    EXPECT_EQ(m_stderr, "");
    EXPECT_TRUE(Warned("row index does not agree with the rows: 1 of 3 rows found by reading the rows in order"));
    EXPECT_TRUE(Warned("1 row is 8 or more pixels short"));
    EXPECT_EQ(RowPixels(image, 0), std::vector<uint8_t>(10, 1));
    // Two pixels of colour 3 leave 8 missing, enough to take the rest from the row above, which is
    // entry 1. It also shows that the recovered row was in place before this one was filled up.
    EXPECT_EQ(RowPixels(image, 1), (std::vector<uint8_t>{2, 2, 1, 1, 1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(RowPixels(image, 2), std::vector<uint8_t>(10, 3));
}

// Rows whose records are nowhere are white: a white colour the chart has, else a palette
// entry no colour index of the depth reaches, made white.
TEST_F(BsbReaderTest, MissingRowsAreWhite) {
    const int depth = 4;
    struct Case {
        const char* name;
        std::string header;
        uint8_t white;
    };
    // At depth 4 the colours 0 to 15 reach entry 255 and entries 0 to 14, so entry 254 can be made
    // white without changing a drawn pixel. In the second chart colour 2 is already white, so
    // entry 1 is used.
    for (const Case& c : {Case{"no white colour", SmallHeader(10, 6), 254},
                          Case{"a white colour", "RA=10,6\nIFM/4\nRGB/1,1,1,1\nRGB/2,255,255,255\nRGB/3,9,9,9\n", 1}}) {
        SCOPED_TRACE(c.name);
        // Records of rows 1, 2, 4 and 5 only; the index names them in their places.
        chartbytes::ChartParts parts;
        ASSERT_TRUE(chartbytes::SplitChart(BuildChart(c.header, depth,
                                                      {Row(2, {{3, 10}}, depth), Row(3, {{2, 10}}, depth),
                                                       Row(5, {{1, 10}}, depth), Row(6, {{3, 2}}, depth)}),
                                           parts));
        // The header announces 6 rows but four records were built. An empty record at the front
        // and one at position 3 give the order missing, 2, 3, missing, 5, 6; the second position
        // counts the record inserted first.
        parts.records.insert(parts.records.begin(), std::vector<uint8_t>{});
        parts.records.insert(parts.records.begin() + 3, std::vector<uint8_t>{});
        CxImage image;
        ASSERT_TRUE(Load(chartbytes::JoinChart(parts), image));
        EXPECT_EQ(m_warnings.size(), 2u);
        EXPECT_TRUE(Warned("2 of 6 rows are missing and left white"));
        EXPECT_TRUE(Warned("1 row is 8 or more pixels short"));
        const std::vector<uint8_t> white(10, c.white);
        EXPECT_EQ(RowPixels(image, 0), white);
        EXPECT_EQ(RowPixels(image, 1), std::vector<uint8_t>(10, 2));
        EXPECT_EQ(RowPixels(image, 2), std::vector<uint8_t>(10, 1));
        EXPECT_EQ(RowPixels(image, 3), white);
        EXPECT_EQ(RowPixels(image, 4), std::vector<uint8_t>(10, 0));
        // The last record has 2 pixels, so the other 8 repeat the row above, whose colour 1 is
        // entry 0.
        EXPECT_EQ(RowPixels(image, 5), (std::vector<uint8_t>{2, 2, 0, 0, 0, 0, 0, 0, 0, 0}));
        const CxPaletteEntry e = image.GetPaletteColor(c.white);
        EXPECT_EQ((std::vector<int>{e.red, e.green, e.blue}), (std::vector<int>{255, 255, 255}));
    }
}

TEST_F(BsbReaderTest, RowRunningIntoTheEndOfTheFileFails) {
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
    // Rows are read from header.position, so setting it to the start of the record lets ReadBsbRow
    // be tested without the index, which is no longer in the file.
    header.position = rowStart;
    // The filler differs from the expected entries 1 and 2, so a pixel that was not written would
    // show in the comparison.
    std::vector<uint8_t> buffer(6, 0xEE);
    BsbRowResult result;
    // The row fails although all 6 pixels were decoded, because the file ends before the byte that
    // closes the row. The result still tells the caller the row number and how many pixels can be
    // used.
    EXPECT_FALSE(ReadBsbRow(header, buffer, &result));
    EXPECT_TRUE(result.endOfFile);
    EXPECT_EQ(result.number, 7);
    EXPECT_EQ(result.written, 6u);
    EXPECT_EQ(buffer, (std::vector<uint8_t>{1, 1, 1, 2, 2, 2}));
}

TEST_F(BsbReaderTest, MissingFileAndEmptyHeaderFail) {
    // The reason comes back once, with the result; nothing is printed beside it.
    CxImage image;
    ::testing::internal::CaptureStderr();
    // Called directly and not through Load, which would create the file first. This also covers a
    // call without options and without a list for warnings.
    const Status missing = LoadBsbChart(image, (m_dir / "missing.kap").string());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(missing.Message(), std::strerror(ENOENT));

    // The first byte already ends the header text, so there is a depth byte but no size. The
    // second call gives a file with no bytes at all, and after both the image must still be empty.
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
    // Loading the uncut chart first shows that the failures below come from the cuts and not from
    // the chart.
    ASSERT_TRUE(Load(good, keep));

    // Cut anywhere, the rows that are whole are kept and the load warns; cut before any run of
    // the first row has ended, nothing decodes and the load fails.
    const size_t firstRunEnd = SmallHeader(16, 3, depth).size() + 3 + 2;  // 1A 00 depth, then number and run
    // The loop stops one byte before the full length, so every file here lacks something and each
    // successful load must warn, even when just the last byte of the index position is gone.
    for (size_t length = 0; length < good.size(); ++length) {
        CxImage target = testdata::MakePalettePicture(5, 5);
        const bool loaded = Load(std::vector<uint8_t>(good.begin(), good.begin() + length), target);
        if (length < firstRunEnd) {
            EXPECT_FALSE(loaded) << length;
            EXPECT_EQ(target.GetWidth(), 5u);
        } else {
            EXPECT_TRUE(loaded) << length;
            EXPECT_EQ(target.GetWidth(), 16u);
            EXPECT_FALSE(m_warnings.empty()) << length;
        }
    }

    struct Absurd {
        const char* name;
        std::vector<uint8_t> file;
    };
    // Each file holds a single one-pixel row, so the sizes rest on the header's word alone. The
    // reader has to refuse them before it replaces the target, which keeps its width of 5.
    const std::vector<Absurd> absurd = {
        {"huge picture", BuildChart("RA=2000000000,2000000000\nIFM/3\n", depth, {Row(1, {{1, 1}}, depth)})},
        {"negative size", BuildChart("RA=-5,-7\nIFM/3\n", depth, {Row(1, {{1, 1}}, depth)})},
        {"zero width", BuildChart("RA=0,1\nIFM/3\n", depth, {Row(1, {{1, 1}}, depth)})},
        {"taller than memory allows", BuildChart("RA=1,400000000\nIFM/3\n", depth, {Row(1, {{1, 1}}, depth)})},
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
    // Every byte is replaced in turn, in the header, the rows, the index and its position. The
    // values are a zero, which ends a row, a byte with just the top bit set and one with all bits
    // set. Row 2 is already overlong at 300 pixels for a width of 9.
    for (size_t i = 0; i < good.size(); ++i) {
        for (uint8_t value : {uint8_t(0x00), uint8_t(0x80), uint8_t(0xFF)}) {
            std::vector<uint8_t> file = good;
            file[i] = value;
            CxImage image;
            // Either outcome is accepted, since some changes do no harm and others ruin the chart.
            // A load that reports success must still give an 8-bit picture with at least one
            // pixel.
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

// Returns false for a file that cannot be opened, one libpng rejects and one without a palette.
// Indices are wanted and not colours, because two entries may have the same colour and a mix-up
// between them would otherwise go unseen.
bool ReadPalettePng(const std::string& path, PalettePng& out) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    bool ok = false;
    // libpng reports an error by jumping back to this line with a value other than 0. The block is
    // then skipped with ok still false, and the clean-up below runs for both outcomes.
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, f);
        // Packing spreads indices of 1, 2 or 4 bits to one byte each, which the copy of out.width
        // bytes per row relies on.
        png_read_png(png, info, PNG_TRANSFORM_PACKING | PNG_TRANSFORM_STRIP_16, nullptr);
        if (png_get_color_type(png, info) == PNG_COLOR_TYPE_PALETTE) {
            out.width = png_get_image_width(png, info);
            out.height = png_get_image_height(png, info);
            png_colorp colours = nullptr;
            int count = 0;
            png_get_PLTE(png, info, &colours, &count);
            // The palette and the rows belong to libpng and are freed with the read structure
            // below, so both are copied into out.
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
    EXPECT_EQ(header.colourCount, 15);
    // Position 13 is colour 14 of the chart, a colour whose three components differ, so swapped
    // channels would be noticed.
    EXPECT_EQ((std::vector<int>{header.red[13], header.green[13], header.blue[13]}), (std::vector<int>{193, 66, 255}));
}

TEST(BsbRealChart, DecodesExactlyAsGdal) {
    // The shell's exit status tells whether the program is there. Without it the test is skipped
    // and not failed, so the suite can run on machines that lack the tool.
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
        // The reference has 15 colours, so entries 15 to 255 have nothing to compare with and must
        // be black. An entry turned white for missing rows would also be caught here.
        const png_color want = k < reference.palette.size() ? reference.palette[k] : png_color{0, 0, 0};
        EXPECT_EQ((std::vector<int>{e.red, e.green, e.blue}), (std::vector<int>{want.red, want.green, want.blue}))
            << "palette entry " << k;
    }
    // The chart has about 73 million pixels. Counting the differences gives one expectation at the
    // end, where one per pixel would be slow and could flood the output.
    size_t differences = 0;
    for (uint32_t y = 0; y < reference.height; ++y) {
        // GetBits counts rows from the bottom while the reference starts at the top, so reference
        // row 0 is compared with stored row 6965. Taking the row pointer once avoids a call for
        // each pixel.
        const uint8_t* row = image.GetBits(reference.height - 1 - y);
        const uint8_t* want = reference.indices.data() + size_t(y) * reference.width;
        for (uint32_t x = 0; x < reference.width; ++x) differences += row[x] != want[x];
    }
    EXPECT_EQ(differences, 0u);
}

}  // namespace
