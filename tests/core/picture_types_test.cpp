/*
 * Checks that an image format is told from its leading bytes and that one picture is copied into
 * another at a given position. The pasting tests build a source, paste it into a newly created
 * destination and read both back pixel by pixel. PasteImage counts its position from the top left
 * while CxImage counts rows from the bottom, so y is flipped on each write and read of a pixel.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "imagekit/CxImage.h"
#include "imagekit/PictureTypes.h"
#include "support/TestData.h"

namespace {

// Pads short heads to 16 bytes, so that a case such as "BM" is judged by its bytes and not turned
// down for its length.
std::vector<uint8_t> Bytes(const std::string& head) {
    std::vector<uint8_t> v(head.begin(), head.end());
    v.resize(std::max<size_t>(v.size(), 16), 0x55);
    return v;
}

}  // namespace

TEST(SniffImageType, RecognisesByLeadingBytes) {
    // Heads with a zero byte inside are built with an explicit length, since a plain literal would
    // end at the first zero: "MM\x00\x2A" would shrink to "MM".
    struct Case {
        const char* name;
        std::string head;
        int expected;
    } cases[] = {
        {"gif87", "GIF87a", ImageTypeGif},
        {"gif89", "GIF89a", ImageTypeGif},
        {"gif other digits", "GIF88a", ImageTypeUnknown},
        {"gif90", "GIF90a", ImageTypeUnknown},
        {"bmp", "BM", ImageTypeBmp},
        {"png five bytes only", std::string("\x89PNG\x0D\x00\x00\x00", 8), ImageTypePng},
        {"png start broken", "\x89PNG\x0A", ImageTypeUnknown},
        {"jfif", std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10), ImageTypeJpeg},
        {"exif", std::string("\xFF\xD8\xFF\xE1\x12\x34" "Exif", 10), ImageTypeJpeg},
        {"app0 but Exif", std::string("\xFF\xD8\xFF\xE0\x00\x10" "Exif", 10), ImageTypeUnknown},
        {"app1 but JFIF", std::string("\xFF\xD8\xFF\xE1\x00\x10JFIF", 10), ImageTypeUnknown},
        {"bare jpeg dqt", std::string("\xFF\xD8\xFF\xDB\x00\x43JFIF", 10), ImageTypeUnknown},
        {"tiff motorola", std::string("MM\x00\x2A", 4), ImageTypeTiff},
        {"tiff intel", std::string("II\x2A\x00", 4), ImageTypeTiff},
        {"tiff mixed order", std::string("II\x00\x2A", 4), ImageTypeUnknown},
        {"ico is never recognised", std::string("\x00\x00\x01\x00\x01\x00", 6), ImageTypeUnknown},
    };
    for (const auto& c : cases) {
        const auto bytes = Bytes(c.head);
        EXPECT_EQ(SniffImageType(bytes.data(), bytes.size()), c.expected) << c.name;
    }
}

TEST(SniffImageType, ShortBufferIsNotRecognised) {
    const auto bytes = Bytes("GIF89a");
    // The bytes stay the same and only the length passed changes: 10 is enough even for a GIF, 9
    // is not.
    EXPECT_EQ(SniffImageType(bytes.data(), 10), ImageTypeGif);
    EXPECT_EQ(SniffImageType(bytes.data(), 9), ImageTypeUnknown);
    EXPECT_EQ(SniffImageType(nullptr, 100), ImageTypeUnknown);
}

namespace {

// 8-bit picture whose index at picture position (x, y) is (x + 7 * y) & 0xFF.
CxImage Numbered(uint32_t w, uint32_t h, uint32_t bpp) {
    CxImage image;
    // EXPECT and not ASSERT, because a failing ASSERT returns without a value, which a function
    // returning CxImage cannot do.
    EXPECT_TRUE(image.Create(w, h, bpp));
    // Keeps the index within the depth: 15 for 4 bits, 1 for 1 bit. At (4, 2) in a 4-bit picture,
    // 4 + 14 = 18 becomes 2.
    const uint32_t mask = bpp == 8 ? 0xFF : (1u << bpp) - 1;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) image.SetPixelIndex(x, h - 1 - y, uint8_t((x + 7 * y) & mask));
    return image;
}

// Index at top-left picture coordinates.
uint8_t At(const CxImage& image, uint32_t x, uint32_t y) {
    return image.GetPixelIndex(x, int64_t(image.GetHeight()) - 1 - y);
}

}  // namespace

TEST(PasteImage, SourceStickingOutKeepsItsTopLeftPart) {
    CxImage source = Numbered(100, 100, 8);
    CxImage destination;
    ASSERT_TRUE(destination.Create(1000, 1000, 8));
    // Only 1000 - 950 = 50 columns and rows fit, so source pixels from 50 on are dropped and the
    // call still succeeds.
    ASSERT_TRUE(PasteImage(source, destination, 950, 950));
    // Starts ten pixels before the paste position, so a copy shifted up or left shows as well.
    for (uint32_t y = 940; y < 1000; ++y)
        for (uint32_t x = 940; x < 1000; ++x) {
            const uint8_t expected = (x >= 950 && y >= 950) ? At(source, x - 950, y - 950) : 0;
            ASSERT_EQ(At(destination, x, y), expected) << x << "," << y;
        }
    // Nothing above or left of the paste position was touched.
    EXPECT_EQ(At(destination, 949, 999), 0);
    EXPECT_EQ(At(destination, 999, 949), 0);
}

TEST(PasteImage, Places24BitPixelsByTopLeftCoordinates) {
    CxImage source = testdata::MakeColourPicture(3, 2);
    CxImage destination;
    ASSERT_TRUE(destination.Create(5, 4, 24));
    ASSERT_TRUE(PasteImage(source, destination, 1, 2));
    for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t x = 0; x < 3; ++x) {
            // With 2 source rows and 4 destination rows, y = 0 compares source row 1 with
            // destination row 1, both counted from the bottom.
            const CxPaletteEntry s = source.GetPixelColor(x, 1 - y);
            const CxPaletteEntry d = destination.GetPixelColor(1 + x, 3 - (2 + y));
            // Three bytes take in the colours and leave out the fourth byte of the entry.
            EXPECT_EQ(std::memcmp(&s, &d, 3), 0) << x << "," << y;
        }
    // Top rows of the destination stay black.
    EXPECT_EQ(destination.GetPixelColor(1, 3).red, 0);
    EXPECT_EQ(destination.GetPixelColor(1, 2).green, 0);
}

TEST(PasteImage, NothingToCopyGivesFalse) {
    CxImage source = Numbered(10, 10, 8);
    CxImage destination;
    ASSERT_TRUE(destination.Create(1000, 1000, 8));
    // The last two wrap in 32 bits: 0xFFFFFFF8 + 10 gives 2, which a check on the sum alone would
    // take as inside.
    struct Case { uint32_t x, y; } cases[] = {{1000, 0}, {0, 1000}, {5000, 5000}, {0xFFFFFFF8u, 0}, {0, 0xFFFFFFFFu}};
    for (auto c : cases) {
        EXPECT_FALSE(PasteImage(source, destination, c.x, c.y)) << c.x << "," << c.y;
    }
    // A wrapped position would have put source columns 8 and 9 at the left end of this row.
    for (uint32_t x = 0; x < 10; ++x) EXPECT_EQ(At(destination, x, 0), 0);
}

TEST(PasteImage, FourBitCopiesIndicesAndLeavesPalettes) {
    CxImage source = Numbered(5, 3, 4);
    source.SetPaletteColor(2, 10, 20, 30);
    CxImage destination;
    ASSERT_TRUE(destination.Create(8, 5, 4));
    destination.SetPaletteColor(2, 99, 98, 97);
    // The odd x moves pixels to the other half of their byte, and 3 + 5 = 8 ends exactly at the
    // right edge.
    ASSERT_TRUE(PasteImage(source, destination, 3, 1));
    for (uint32_t y = 0; y < 5; ++y)
        for (uint32_t x = 0; x < 8; ++x) {
            const bool inside = x >= 3 && y >= 1 && y < 4;
            EXPECT_EQ(At(destination, x, y), inside ? At(source, x - 3, y - 1) : 0) << x << "," << y;
        }
    EXPECT_EQ(destination.GetPaletteColor(2).red, 99);
    EXPECT_EQ(source.GetPaletteColor(2).red, 10);
}

TEST(PasteImage, OneBitIntoEightBitCopiesIndices) {
    // Nine pixels of one bit need a second byte, and the two rows hold opposite patterns because 7
    // * y is odd in row 1.
    CxImage source = Numbered(9, 2, 1);
    CxImage destination;
    ASSERT_TRUE(destination.Create(12, 2, 8));
    ASSERT_TRUE(PasteImage(source, destination, 2, 0));
    for (uint32_t x = 0; x < 9; ++x) {
        EXPECT_EQ(At(destination, 2 + x, 0), At(source, x, 0));
        EXPECT_EQ(At(destination, 2 + x, 1), At(source, x, 1));
    }
}

TEST(PasteImage, RefusesDepthMismatchForWideSources) {
    CxImage source = Numbered(4, 4, 8);
    CxImage destination;
    ASSERT_TRUE(destination.Create(8, 8, 24));
    // Unlike the 1-bit source above, 8-bit indices are not accepted by a destination of another
    // depth.
    EXPECT_FALSE(PasteImage(source, destination, 0, 0));
    CxImage empty;
    EXPECT_FALSE(PasteImage(empty, destination, 0, 0));
}
