// The shortcuts taken for speed must not change a result: the LZW string memo across table
// resets, and the resampling of palette pictures with plain areas and repeated palette colours.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "imagekit/CxImage.h"
#include "imagekit/ImageTypes.h"

namespace {

// Chart-like: a few colours in plain blocks, thin lines, some speckles; palette entries past
// `colours` stay black, and entry 3 repeats entry 1, as charts' palettes do.
CxImage ChartLike(uint32_t width, uint32_t height, uint32_t colours, uint32_t bpp, uint32_t seed) {
    CxImage image;
    EXPECT_TRUE(image.Create(width, height, bpp));
    for (uint32_t i = 0; i < colours && i < image.GetNumColors(); ++i)
        image.SetPaletteColor(uint8_t(i), uint8_t(40 * i), uint8_t(255 - 30 * i), uint8_t(90 + 17 * i));
    if (colours > 3) image.SetPaletteColor(3, 255, 225, 107);  // = entry 1
    std::mt19937 random(seed);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            uint32_t v = (x / 23 + (y / 17) * 3) % colours;
            if (x % 41 == 0 || y % 37 == 0) v = 0;
            if (random() % 97 == 0) v = random() % colours;
            image.SetPixelIndex(x, y, uint8_t(v));
        }
    return image;
}

// The 8-bit result must be the kit's nearest palette entry of the 24-bit result, pixel for
// pixel, for the reductions the tiled map writer makes (quarter, tenth, preview box) and an
// enlargement.
TEST(FastPaths, PaletteResampleMatchesNearestOfTrueColour) {
    struct Case {
        const char* name;
        uint32_t width, height, colours, bpp;
        int64_t newWidth, newHeight;
        int mode;
    } cases[] = {
        {"quarter", 400, 300, 12, 8, 100, 75, CxImage::ResampleBicubic},
        {"tenth of 4-bit", 400, 300, 16, 4, 40, 30, CxImage::ResampleBicubic},
        {"preview box", 1051, 696, 9, 8, 64, 42, CxImage::ResampleBicubic},
        {"one axis", 300, 200, 7, 8, 301, 50, CxImage::ResampleBicubic},
        {"enlarged", 60, 40, 5, 8, 150, 97, CxImage::ResampleBicubic},
        {"pane, one axis", 300, 200, 7, 8, 310, 50, CxImage::ResampleBilinear},
        {"pane, enlarged 1-bit", 60, 40, 2, 1, 150, 97, CxImage::ResampleBilinear},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CxImage indexed = ChartLike(c.width, c.height, c.colours, c.bpp, 3);
        CxImage colour = indexed;
        ASSERT_TRUE(colour.IncreaseBpp(24));
        ASSERT_TRUE(indexed.Resample(c.newWidth, c.newHeight, c.mode));
        ASSERT_TRUE(colour.Resample(c.newWidth, c.newHeight, c.mode));
        ASSERT_EQ(indexed.GetBpp(), c.bpp);
        int mismatches = 0;
        for (uint32_t y = 0; y < indexed.GetHeight(); ++y)
            for (uint32_t x = 0; x < indexed.GetWidth(); ++x)
                mismatches += indexed.GetPixelIndex(x, y) != indexed.GetNearestIndex(colour.GetPixelColor(x, y));
        EXPECT_EQ(mismatches, 0);
    }
}

// Long runs walk the strings' remembered extensions; after each full table those must not
// lead to strings of the old table. Bands of colour 0 alternate with noise that never uses
// 0 and fills the table, so colour 0's extension from before a reset is still on record.
TEST(FastPaths, GifRunsBetweenTableResetsDecodeUnchanged) {
    const uint32_t width = 500, height = 400;
    CxImage image;
    ASSERT_TRUE(image.Create(width, height, 8));
    for (int i = 0; i < 256; ++i) image.SetPaletteColor(uint8_t(i), uint8_t(i), uint8_t(i * 7), uint8_t(255 - i));
    std::mt19937 random(5);
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* row = image.GetBits(y);
        const bool noise = (y / 20) % 2 == 0;
        for (uint32_t x = 0; x < width; ++x) row[x] = noise ? uint8_t(1 + random() % 255) : 0;
    }
    std::vector<uint8_t> gif;
    ASSERT_TRUE(image.Encode(gif, ImageTypeGif));
    CxImage back;
    ASSERT_TRUE(back.Decode(gif.data(), gif.size(), ImageTypeGif));
    ASSERT_EQ(back.GetWidth(), width);
    ASSERT_EQ(back.GetHeight(), height);
    ASSERT_EQ(back.GetBpp(), 8u);
    int mismatches = 0;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) mismatches += back.GetPixelIndex(x, y) != image.GetPixelIndex(x, y);
    EXPECT_EQ(mismatches, 0);
}

}  // namespace
