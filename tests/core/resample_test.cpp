#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "imagekit/CxImage.h"
#include "support/TestData.h"

namespace {

struct Bgr {
    int b, g, r;
    bool operator==(const Bgr&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Bgr& c) {
    return os << "(" << c.b << "," << c.g << "," << c.r << ")";
}

// 24-bit picture from rows given top-down.
CxImage Picture24(const std::vector<std::vector<Bgr>>& rows) {
    CxImage image;
    const uint32_t h = uint32_t(rows.size()), w = uint32_t(rows[0].size());
    EXPECT_TRUE(image.Create(w, h, 24));
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const Bgr c = rows[y][x];
            image.SetPixelColor(x, h - 1 - y, CxPaletteEntry{uint8_t(c.b), uint8_t(c.g), uint8_t(c.r), 0});
        }
    return image;
}

// Pixel colours top-down.
std::vector<std::vector<Bgr>> Pixels(const CxImage& image) {
    std::vector<std::vector<Bgr>> rows(image.GetHeight());
    for (uint32_t y = 0; y < image.GetHeight(); ++y)
        for (uint32_t x = 0; x < image.GetWidth(); ++x) {
            const CxPaletteEntry c = image.GetPixelColor(x, image.GetHeight() - 1 - y);
            rows[y].push_back(Bgr{c.blue, c.green, c.red});
        }
    return rows;
}

std::vector<Bgr> Grey(std::initializer_list<int> values) {
    std::vector<Bgr> row;
    for (int v : values) row.push_back(Bgr{v, v, v});
    return row;
}

std::vector<std::vector<Bgr>> Column(const std::vector<Bgr>& values) {
    std::vector<std::vector<Bgr>> rows;
    for (const Bgr& v : values) rows.push_back({v});
    return rows;
}

}  // namespace

// Keys weights at distances 0.25, 0.75, 1.25, 1.75 are 0.8671875, 0.2265625, -0.0703125,
// -0.0234375. Doubling [0, 100] samples at -0.25, 0.25, 0.75, 1.25, with the edge pixel
// repeated outside.
TEST(ResampleBicubic, EnlargementUsesKeysKernelWithEdgeRepetition) {
    const CxImage source = Picture24({{Bgr{0, 255, 50}, Bgr{100, 0, 50}}});
    CxImage out;
    ASSERT_TRUE(const_cast<CxImage&>(source).Resample(4, 1, CxImage::ResampleBicubic, &out));
    const std::vector<Bgr> expected = {
        // blue: -7.03 -> 0, 20.31, 79.69, 107.03; green: 272.9 -> 255, 203.2, 51.8, -17.9 -> 0
        {0, 255, 50}, {20, 203, 50}, {79, 51, 50}, {107, 0, 50}};
    EXPECT_EQ(Pixels(out)[0], expected);
    EXPECT_EQ(source.GetWidth(), 2u);  // the source is left alone

    // The same along a column: rows count from the top.
    CxImage column = Picture24(Column(Grey({0, 100})));
    ASSERT_TRUE(column.Resample(1, 4));
    EXPECT_EQ(Pixels(column), Column(Grey({0, 20, 79, 107})));
}

TEST(ResampleBicubic, ReductionOnBothAxesAveragesByArea) {
    // 3 -> 2: target 0 covers pixel 0 whole and half of pixel 1 (weights 2/3, 1/3).
    CxImage image = Picture24({{{0, 0, 0}, {30, 0, 0}, {60, 0, 0}},
                               {{90, 0, 0}, {120, 0, 0}, {150, 0, 0}},
                               {{180, 0, 0}, {210, 0, 0}, {240, 0, 100}}});
    ASSERT_TRUE(image.Resample(2, 2));
    const std::vector<std::vector<Bgr>> expected = {{{40, 0, 0}, {80, 0, 0}},
                                                    {{160, 0, 0}, {200, 0, 44}}};  // 400 / 9 = 44.4
    EXPECT_EQ(Pixels(image), expected);
}

// 3 -> 2 across with the height kept: target 0 = (1 * p0 + 0.5 * sample(0.75)) / 1.5,
// target 1 = (0.5 * sample(1.25) + 1 * p2) / 1.5. For [0, 100, 200]: sample(0.75) = 72.66,
// sample(1.25) = 127.34 (pixel 3 repeats pixel 2); an area average would give 33 and 166.
TEST(ResampleBicubic, ReductionOnOneAxisSamplesPiecesBicubically) {
    CxImage across = Picture24({Grey({0, 100, 200}), Grey({0, 100, 200})});
    ASSERT_TRUE(across.Resample(2, 2));
    EXPECT_EQ(Pixels(across), (std::vector<std::vector<Bgr>>{Grey({24, 175}), Grey({24, 175})}));

    CxImage down = Picture24(Column(Grey({0, 100, 200})));
    ASSERT_TRUE(down.Resample(1, 2));
    EXPECT_EQ(Pixels(down), Column(Grey({24, 175})));
}

TEST(ResampleBicubic, UniformPictureStaysExact) {
    // Weights that sum to 1 only up to rounding must not truncate 77 to 76.
    for (auto size : {std::pair{7, 5}, std::pair{31, 3}, std::pair{3, 31}, std::pair{2, 2}}) {
        CxImage image = Picture24(std::vector<std::vector<Bgr>>(11, std::vector<Bgr>(13, Bgr{77, 128, 255})));
        ASSERT_TRUE(image.Resample(size.first, size.second));
        for (const auto& row : Pixels(image))
            for (const Bgr& c : row) ASSERT_EQ(c, (Bgr{77, 128, 255})) << size.first << "x" << size.second;
    }
}

TEST(ResampleBicubic, ReductionToOnePixelAveragesEverything) {
    // Columns alternate 0 and 200, rows alternate red 0 and 100: the means are 100 and 50.
    std::vector<std::vector<Bgr>> rows;
    for (int y = 0; y < 200; ++y) {
        rows.emplace_back();
        for (int x = 0; x < 300; ++x) rows.back().push_back(Bgr{x % 2 * 200, 7, y % 2 * 100});
    }
    CxImage image = Picture24(rows);
    ASSERT_TRUE(image.Resample(1, 1));
    EXPECT_EQ(Pixels(image)[0][0], (Bgr{100, 7, 50}));
}

TEST(Resample, EqualSizeCopiesAndTargetBelowOneDoesNothing) {
    for (int mode : {CxImage::ResampleBicubic, CxImage::ResampleBilinear}) {
        CxImage image = testdata::MakeColourPicture(9, 6, 3);
        const CxImage original = image;
        CxImage out;
        ASSERT_TRUE(image.Resample(9, 6, mode, &out));
        ASSERT_EQ(out.GetImageSize(), original.GetImageSize());
        EXPECT_EQ(std::memcmp(out.GetBits(), original.GetBits(), original.GetImageSize()), 0);

        for (auto size : {std::pair{0, 6}, std::pair{9, 0}, std::pair{-3, 4}, std::pair{4, -1}}) {
            CxImage untouched = testdata::MakePalettePicture(2, 2);
            EXPECT_FALSE(image.Resample(size.first, size.second, mode, &untouched));
            EXPECT_EQ(untouched.GetWidth(), 2u);
            EXPECT_FALSE(image.Resample(size.first, size.second, mode));
        }
        ASSERT_EQ(image.GetWidth(), 9u);
        EXPECT_EQ(std::memcmp(image.GetBits(), original.GetBits(), original.GetImageSize()), 0);
    }
}

// Palette pictures keep their palette and take the nearest entry, lowest index on ties.
TEST(Resample, PalettePicturesKeepPaletteAndMapToNearest) {
    struct Case {
        uint32_t bpp;
        std::vector<int> greys;  // palette entries; the rest stay black
        std::vector<uint8_t> expected;
    } cases[] = {
        // Computed 0, 40.6, 159.4, 214: 40 ties between 41 (index 2) and 39 (index 3),
        // 159 between 160 (4) and 158 (5); 0 ties with every unset black entry.
        {8, {0, 200, 41, 39, 160, 158}, {0, 2, 4, 1}},
        {4, {0, 200, 41, 39, 160, 158}, {0, 2, 4, 1}},
        {1, {0, 200}, {0, 0, 1, 1}},
    };
    for (const auto& c : cases) {
        CxImage image;
        ASSERT_TRUE(image.Create(2, 1, c.bpp));
        for (size_t i = 0; i < c.greys.size(); ++i)
            image.SetPaletteColor(uint8_t(i), uint8_t(c.greys[i]), uint8_t(c.greys[i]), uint8_t(c.greys[i]));
        image.SetPixelIndex(0, 0, 0);
        image.SetPixelIndex(1, 0, 1);
        std::vector<CxPaletteEntry> palette(image.GetPalette(), image.GetPalette() + image.GetNumColors());
        ASSERT_TRUE(image.Resample(4, 1));
        ASSERT_EQ(image.GetBpp(), c.bpp);
        ASSERT_EQ(image.GetNumColors(), palette.size());
        EXPECT_EQ(std::memcmp(image.GetPalette(), palette.data(), palette.size() * 4), 0) << c.bpp;
        std::vector<uint8_t> got;
        for (uint32_t x = 0; x < 4; ++x) got.push_back(image.GetPixelIndex(x, 0));
        EXPECT_EQ(got, c.expected) << c.bpp;
    }
}

// The 8-bit result must be the nearest palette entry of what the 24-bit path computes,
// pixel for pixel (guards the colour cache). Bilinear shrinking on both axes differs by
// design between the two depths and is left out.
TEST(Resample, PaletteResultMatchesNearestOfTrueColourResult) {
    for (int mode : {CxImage::ResampleBicubic, CxImage::ResampleBilinear}) {
        for (auto size : {std::pair{20, 15}, std::pair{100, 70}, std::pair{30, 90}}) {
            if (mode == CxImage::ResampleBilinear && size.first < 64 && size.second < 48) continue;
            CxImage indexed = testdata::MakePalettePicture(64, 48, 5);
            CxImage colour = indexed;
            ASSERT_TRUE(colour.IncreaseBpp(24));
            ASSERT_TRUE(indexed.Resample(size.first, size.second, mode));
            ASSERT_TRUE(colour.Resample(size.first, size.second, mode));
            for (uint32_t y = 0; y < indexed.GetHeight(); ++y)
                for (uint32_t x = 0; x < indexed.GetWidth(); ++x)
                    ASSERT_EQ(indexed.GetPixelIndex(x, y), indexed.GetNearestIndex(colour.GetPixelColor(x, y)))
                        << "mode " << mode << " at " << x << "," << y;
        }
    }
}

TEST(ResampleBilinear, EnlargementInterpolatesAndRounds) {
    CxImage image = Picture24({{Bgr{0, 0, 9}, Bgr{100, 255, 9}}});
    ASSERT_TRUE(image.Resample(4, 1, CxImage::ResampleBilinear));
    // Samples at -0.25 (edge), 0.25, 0.75, 1.25 (edge); 63.75 rounds to 64.
    const std::vector<Bgr> expected = {{0, 0, 9}, {25, 64, 9}, {75, 191, 9}, {100, 255, 9}};
    EXPECT_EQ(Pixels(image)[0], expected);
}

// Shrinking both ways: 24-bit pictures take the mean of the pixels under each target pixel
// (3 -> 2 gives pixel 0, then the mean of pixels 1 and 2); palette pictures interpolate
// (samples at 0.25 and 1.75).
TEST(ResampleBilinear, TrueColourShrinkAveragesPalettePictureInterpolates) {
    const std::vector<std::vector<Bgr>> rows(3, Grey({0, 101, 200}));
    CxImage colour = Picture24(rows);
    ASSERT_TRUE(colour.Resample(2, 2, CxImage::ResampleBilinear));
    EXPECT_EQ(Pixels(colour), (std::vector<std::vector<Bgr>>(2, Grey({0, 151}))));  // 150.5 rounds up

    CxImage grey;
    ASSERT_TRUE(grey.Create(3, 3, 8));
    for (int i = 0; i < 256; ++i) grey.SetPaletteColor(uint8_t(i), uint8_t(i), uint8_t(i), uint8_t(i));
    for (uint32_t y = 0; y < 3; ++y) {
        grey.SetPixelIndex(0, y, 0);
        grey.SetPixelIndex(1, y, 101);
        grey.SetPixelIndex(2, y, 200);
    }
    ASSERT_TRUE(grey.Resample(2, 2, CxImage::ResampleBilinear));
    // 0.75 * 0 + 0.25 * 101 = 25.25; 0.25 * 101 + 0.75 * 200 = 175.25.
    EXPECT_EQ(Pixels(grey), (std::vector<std::vector<Bgr>>(2, Grey({25, 175}))));
    EXPECT_EQ(grey.GetBpp(), 8u);
}
