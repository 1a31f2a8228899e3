/*
 * Checks CxImage through its public calls, from creation and pixel access to moving, deepening,
 * cropping and padding a picture. Each test builds its own small pictures, so none relies on
 * another's state or order. Two layouts underlie the expected numbers: storage row 0 is the bottom
 * row of the picture, and 24-bit pixels lie in memory as blue, green, red.
 */
#include <gtest/gtest.h>

#include "imagekit/CxImage.h"
#include "support/TestData.h"

TEST(CxImageBasics, CreateClearsPixelsAndPalette) {
    CxImage image;
    ASSERT_TRUE(image.Create(5, 3, 8));
    // Rows are padded to a multiple of 4 bytes: 5 pixels of 8 bits take 5 bytes, stored as 8. The
    // loop below runs to 8, so the padding must be zero too.
    EXPECT_EQ(image.GetEffWidth(), 8u);
    EXPECT_EQ(image.GetNumColors(), 256u);
    EXPECT_EQ(image.GetTransIndex(), -1);
    EXPECT_EQ(image.GetJpegQuality(), 90);
    EXPECT_EQ(image.GetXDPI(), 96u);
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 0; x < 8; ++x) EXPECT_EQ(image.GetBits(y)[x], 0);
    EXPECT_EQ(image.GetPalette()[255].red, 0);
}

TEST(CxImageBasics, CreateRefusesBadShapes) {
    // A zero side, two unsupported depths, and a size whose byte count does not fit in 32 bits.
    struct Case { uint32_t w, h, bpp; } cases[] = {{0, 5, 8}, {5, 0, 8}, {5, 5, 2}, {5, 5, 32}, {UINT32_MAX, UINT32_MAX, 24}};
    for (auto c : cases) {
        CxImage image;
        EXPECT_FALSE(image.Create(c.w, c.h, c.bpp)) << c.w << "x" << c.h << "x" << c.bpp;
        EXPECT_FALSE(image.IsValid());
    }
}

TEST(CxImageBasics, PixelIndexIgnoresOutside) {
    for (uint32_t bpp : {1u, 4u, 8u}) {
        CxImage image;
        ASSERT_TRUE(image.Create(9, 2, bpp));
        // All bits of a pixel set (1, 15 or 255), so a write that spills into the neighbour at x =
        // 7 shows.
        const uint8_t v = uint8_t((1u << bpp) - 1);
        image.SetPixelIndex(8, 1, v);
        image.SetPixelIndex(9, 1, v);
        image.SetPixelIndex(-1, 0, v);
        EXPECT_EQ(image.GetPixelIndex(8, 1), v) << bpp;
        EXPECT_EQ(image.GetPixelIndex(7, 1), 0) << bpp;
        EXPECT_EQ(image.GetPixelIndex(9, 1), 0) << bpp;
    }
}

TEST(CxImageBasics, TransferMovesEverythingAndEmptiesSource) {
    CxImage a = testdata::MakePalettePicture(4, 4);
    a.SetTransIndex(7);
    a.SetJpegQuality(33);
    CxImage b;
    b.Transfer(a);
    EXPECT_FALSE(a.IsValid());
    EXPECT_EQ(b.GetWidth(), 4u);
    EXPECT_EQ(b.GetTransIndex(), 7);
    EXPECT_EQ(b.GetJpegQuality(), 33);
    EXPECT_EQ(b.GetPalette()[10].blue, 10);
}

TEST(CxImageBasics, NearestIndexPrefersLowestOnTies) {
    CxImage image;
    ASSERT_TRUE(image.Create(1, 1, 4));
    image.SetPaletteColor(3, 10, 10, 10);
    image.SetPaletteColor(5, 10, 10, 10);
    image.SetPaletteColor(0, 200, 200, 200);
    // Entries 3 and 5 are both 2 away in each channel, and the untouched black entries 12 away;
    // the lower index wins.
    EXPECT_EQ(image.GetNearestIndex(CxPaletteEntry{12, 12, 12, 0}), 3);
    EXPECT_EQ(image.GetNearestIndex(CxPaletteEntry{255, 255, 255, 0}), 0);
}

TEST(CxImageBasics, IncreaseBppKeepsColours) {
    CxImage image;
    ASSERT_TRUE(image.Create(3, 2, 1));
    image.SetPaletteColor(0, 1, 2, 3);
    image.SetPaletteColor(1, 200, 100, 50);
    image.SetPixelIndex(1, 0, 1);
    // Widened as a copy, because the 1-bit original is needed again for the 24-bit case.
    CxImage eight = image;
    ASSERT_TRUE(eight.IncreaseBpp(8));
    EXPECT_EQ(eight.GetBpp(), 8u);
    EXPECT_EQ(eight.GetNumColors(), 256u);
    EXPECT_EQ(eight.GetPixelIndex(1, 0), 1);
    EXPECT_EQ(eight.GetPalette()[1].red, 200);
    EXPECT_EQ(eight.GetPalette()[2].red, 0);
    ASSERT_TRUE(image.IncreaseBpp(24));
    const uint8_t* row = image.GetBits(0);
    // Bytes 3 to 5 are pixel 1, which has palette entry 1 (200, 100, 50) with blue first.
    EXPECT_EQ(row[3], 50);
    EXPECT_EQ(row[4], 100);
    EXPECT_EQ(row[5], 200);
    EXPECT_EQ(row[0], 3);
}

TEST(CxImageBasics, CropUsesTopLeftCoordinates) {
    CxImage image;
    ASSERT_TRUE(image.Create(4, 4, 8));
    // Picture row 0 is storage row 3.
    image.SetPixelIndex(1, 3, 42);
    CxImage tile;
    // Right and bottom are exclusive: columns 1 to 2 and rows 0 to 1. The marked pixel becomes the
    // tile's top left, which is storage row 1 of 2.
    ASSERT_TRUE(image.Crop(1, 0, 3, 2, &tile));
    EXPECT_EQ(tile.GetWidth(), 2u);
    EXPECT_EQ(tile.GetHeight(), 2u);
    EXPECT_EQ(tile.GetPixelIndex(0, 1), 42);
    // A left edge equal to the width has no pixel to take, so the crop is refused.
    EXPECT_FALSE(image.Crop(4, 0, 6, 2, &tile));
}

TEST(CxImageBasics, ExpandAddsColouredMargins) {
    CxImage image = testdata::MakeColourPicture(2, 2);
    CxImage big;
    // One column on the left and two rows at the bottom, so source pixel (0, 0) in storage moves
    // to (1, 2).
    ASSERT_TRUE(image.Expand(1, 0, 0, 2, CxPaletteEntry{255, 255, 255, 0}, &big));
    EXPECT_EQ(big.GetWidth(), 3u);
    EXPECT_EQ(big.GetHeight(), 4u);
    // Bottom two storage rows are the added white rows; column 0 is the added white column.
    EXPECT_EQ(big.GetPixelColor(2, 0).red, 255);
    EXPECT_EQ(big.GetPixelColor(0, 3).green, 255);
    EXPECT_EQ(big.GetPixelColor(1, 2).red, image.GetPixelColor(0, 0).red);
}
