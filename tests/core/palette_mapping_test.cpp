/*
 * Checks MapColour and MapImageToPalette against a small independent model built from the helpers
 * below. Cell computes which cache slot a colour belongs to, and BruteNearest gives the index that
 * the first colour of that slot should get. The caller owns the cache and hands it to each call. A
 * zero in it means "not decided yet", which works because a real search starts at entry 1. Most
 * tests map through a zeroed cache, then compare the indexes, the cache contents or both. Random
 * data comes from fixed seeds.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "colour/PaletteMapping.h"
#include "imagekit/CxImage.h"
#include "support/TestData.h"

namespace {

using Colour = CxPaletteEntry;

// Takes the channels in the order in which a 24-bit pixel stores them and MapColour expects them:
// blue, green, red.
Colour Bgr(uint8_t b, uint8_t g, uint8_t r) { return Colour{b, g, r, 0}; }

// Keeps the upper six bits of each channel, so a cell is a 4 x 4 x 4 block of colours and the
// result is at most 262143. Example: blue 200, green 100, red 50 gives 12 * 4096 + 25 * 64 + 50 =
// 50802.
uint32_t Cell(const Colour& c) { return uint32_t(c.red >> 2) * 4096 + uint32_t(c.green >> 2) * 64 + (c.blue >> 2); }

// The fourth byte of an entry takes no part. The largest result, 3 * 255 * 255 = 195075, fits
// easily in an int.
int SquaredDistance(const Colour& a, const Colour& b) {
    const int db = a.blue - b.blue, dg = a.green - b.green, dr = a.red - b.red;
    return db * db + dg * dg + dr * dr;
}

// Nearest of entries 1 to count - 1 by squared distance, lowest index on ties.
uint8_t BruteNearest(const Colour& c, const std::vector<Colour>& palette, uint32_t count) {
    // Index 0 is the answer when count is 0 or 1, because the loop then never runs. The palette
    // must hold at least count entries, and count must not exceed 256 or the returned byte would
    // wrap.
    int best = 0, bestDist = INT_MAX;
    for (uint32_t i = 1; i < count; ++i) {
        const int d = SquaredDistance(palette[i], c);
        if (d < bestDist) {
            best = int(i);
            bestDist = d;
        }
    }
    return uint8_t(best);
}

CxImage Picture(uint32_t width, uint32_t height, const std::function<Colour(uint32_t, uint32_t)>& colourAt) {
    CxImage image;
    // A fatal ASSERT cannot be used in a function that returns a value, so a failed Create is only
    // recorded here.
    EXPECT_TRUE(image.Create(width, height, 24));
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            // colourAt is called row by row from storage row 0, left to right; callbacks that draw
            // random numbers depend on this order to be repeatable.
            const Colour c = colourAt(x, y);
            uint8_t* p = image.GetBits(y) + 3 * x;
            p[0] = c.blue;
            p[1] = c.green;
            p[2] = c.red;
        }
    return image;
}

// Valid only for 24-bit pictures. Once mapped, a picture has one byte per pixel, so the tests read
// colours from an unmapped copy.
Colour PixelAt(const CxImage& image, uint32_t x, uint32_t y) {
    const uint8_t* p = image.GetBits(y) + 3 * x;
    return Bgr(p[0], p[1], p[2]);
}

// The mask thins out the levels: 0xE0 leaves eight per channel (0, 32, ... 224), hence equal
// entries and equal distances. The fourth byte stays random, so a search that counted it would
// disagree with BruteNearest.
std::vector<Colour> RandomPalette(std::mt19937& random, size_t size, uint8_t mask = 0xFF) {
    std::vector<Colour> palette(size);
    for (Colour& c : palette)
        c = Colour{uint8_t(random() & mask), uint8_t(random() & mask), uint8_t(random() & mask), uint8_t(random())};
    return palette;
}

}  // namespace

// Random palettes (coarse ones have many ties) and colours drawn from a small range, so
// that many colours share a cell: the first colour of a cell gets the brute-force
// nearest, every later colour of that cell the same index.
TEST(PaletteMapping, FirstColourOfACellIsTheNearestAndDecidesTheCell) {
    std::mt19937 random(21);
    for (uint32_t count : {2u, 3u, 17u, 200u, 256u}) {
        for (uint8_t mask : {uint8_t(0xFF), uint8_t(0xE0)}) {
            // All 256 entries are filled whatever the count is, so a search running past count
            // would find real candidates and give itself away.
            const std::vector<Colour> palette = RandomPalette(random, 256, mask);
            std::vector<uint8_t> cache(kColourCacheSize, 0);
            std::map<uint32_t, uint8_t> decided;
            for (int n = 0; n < 3000; ++n) {
                // These ranges touch at most 6 * 6 * 7 = 252 cells, so at least 2748 of the 3000
                // colours meet a cell that is already decided.
                const Colour c = Bgr(uint8_t(random() % 24), uint8_t(random() % 24 + 100), uint8_t(random() % 24 + 230));
                const uint8_t got = MapColour(c.blue, c.green, c.red, count, palette.data(), cache.data());
                // emplace does not overwrite, so the map keeps the first answer of each cell and
                // "first" tells whether this colour was the one that decided it.
                const auto [it, first] = decided.emplace(Cell(c), got);
                if (first)
                    ASSERT_EQ(got, BruteNearest(c, palette, count)) << "count " << count << " colour #" << n;
                else
                    ASSERT_EQ(got, it->second) << "count " << count << " colour #" << n;
                // Also pins the cache layout: the index must be stored at exactly the slot Cell
                // computes.
                ASSERT_EQ(cache[Cell(c)], got);
            }
        }
    }
}

// In the last case entry 1 is at squared distance 1600 and entry 2 at 1250, while the plain sums
// of differences, 40 and 50, would favour entry 1. The two "first colour decides" cases use
// colours that both fall into cell 0.
TEST(PaletteMapping, MapsHandPickedCases) {
    struct Case {
        const char* name;
        std::vector<Colour> palette;
        uint32_t count;
        std::vector<Colour> colours;  // mapped in order with one fresh cache
        std::vector<uint8_t> expected;
    } cases[] = {
        {"entry 0 is never the answer", {Bgr(10, 10, 10), Bgr(200, 200, 200), Bgr(0, 0, 0)}, 3,
         {Bgr(10, 10, 10)}, {2}},
        {"equal entries: the lower index", {Bgr(9, 9, 9), Bgr(50, 50, 50), Bgr(50, 50, 50)}, 3, {Bgr(50, 50, 50)}, {1}},
        {"first colour decides: (3,3,3) first", {Bgr(99, 99, 99), Bgr(0, 0, 0), Bgr(3, 3, 3)}, 3,
         {Bgr(3, 3, 3), Bgr(0, 0, 0)}, {2, 2}},
        {"first colour decides: (0,0,0) first", {Bgr(99, 99, 99), Bgr(0, 0, 0), Bgr(3, 3, 3)}, 3,
         {Bgr(0, 0, 0), Bgr(3, 3, 3)}, {1, 1}},
        {"entries past the count are ignored", {Bgr(0, 0, 0), Bgr(90, 90, 90), Bgr(20, 20, 20)}, 2,
         {Bgr(20, 20, 20)}, {1}},
        {"squared distance, not L1", {Bgr(0, 0, 0), Bgr(0, 40, 0), Bgr(25, 0, 25)}, 3, {Bgr(0, 0, 0)}, {2}},
    };
    for (const Case& c : cases) {
        // A cache kept between cases would carry answers over: cell 0 holds 2 after the (3,3,3)
        // first case, and the next case expects 1 there.
        std::vector<uint8_t> cache(kColourCacheSize, 0);
        for (size_t i = 0; i < c.colours.size(); ++i) {
            const Colour& colour = c.colours[i];
            EXPECT_EQ(MapColour(colour.blue, colour.green, colour.red, c.count, c.palette.data(), cache.data()),
                      c.expected[i])
                << c.name << ", colour " << i;
        }
    }
}

// With fewer than two entries every colour gets 0, which the cache cannot record.
TEST(PaletteMapping, CountsBelowTwoAnswerZeroAndCacheNothing) {
    const std::vector<Colour> palette = {Bgr(1, 2, 3), Bgr(4, 5, 6)};
    for (uint32_t count : {0u, 1u}) {
        std::vector<uint8_t> cache(kColourCacheSize, 0);
        for (const Colour c : {Bgr(1, 2, 3), Bgr(4, 5, 6), Bgr(255, 0, 9)})
            EXPECT_EQ(MapColour(c.blue, c.green, c.red, count, palette.data(), cache.data()), 0) << count;
        // The whole cache is examined, not just the cells of the three colours, so a stray write
        // anywhere shows.
        EXPECT_TRUE(std::all_of(cache.begin(), cache.end(), [](uint8_t v) { return v == 0; })) << count;
    }
}

// An 8-bit pixel names at most entry 255: entries beyond it are not searched.
TEST(PaletteMapping, SearchesAtMost256Entries) {
    // Entries 0 and 260 match the colour exactly but must both be passed over. Entry 17, at
    // squared distance 27, is the best of the rest.
    std::vector<Colour> palette(300, Bgr(200, 200, 200));
    palette[0] = Bgr(7, 7, 7);
    palette[260] = Bgr(7, 7, 7);
    palette[17] = Bgr(10, 10, 10);
    std::vector<uint8_t> cache(kColourCacheSize, 0);
    EXPECT_EQ(MapColour(7, 7, 7, 300, palette.data(), cache.data()), 17);
}

// A filled cell answers without looking at the palette at all.
TEST(PaletteMapping, FilledCellAnswersWithoutSearch) {
    std::vector<uint8_t> cache(kColourCacheSize, 0);
    cache[Cell(Bgr(200, 100, 50))] = 77;
    // The null palette makes the point: any search would have to read through it.
    EXPECT_EQ(MapColour(200, 100, 50, 256, nullptr, cache.data()), 77);
    // A different colour of the same cell: 203, 103 and 51 shift down to 50, 25 and 12, just as
    // 200, 100 and 50 do.
    EXPECT_EQ(MapColour(203, 103, 51, 256, nullptr, cache.data()), 77);
}

// Pixels are mapped storage row by storage row, left to right: the pixel in storage row
// 0 meets the shared cell first and decides it for the later ones.
TEST(PaletteMapping, MapsAPictureInStorageOrder) {
    std::mt19937 random(5);
    std::vector<Colour> palette = RandomPalette(random, 256);
    palette[1] = Bgr(0, 0, 0);
    palette[2] = Bgr(3, 3, 3);
    for (bool zeroFirst : {true, false}) {
        // The first colour sits at the end of row 0 and the second at the start of row 2. Walking
        // the rows from the other end, or going column by column, would meet the second one first
        // and turn the expected index round.
        const Colour a = zeroFirst ? Bgr(0, 0, 0) : Bgr(3, 3, 3);
        const Colour b = zeroFirst ? Bgr(3, 3, 3) : Bgr(0, 0, 0);
        // 5 x 3 leaves a padding byte per row; the middle row is random.
        CxImage image = Picture(5, 3, [&](uint32_t x, uint32_t y) {
            if (y == 0 && x == 4) return a;
            if (y == 2 && x == 0) return b;
            // Blue is at least 50 here, which keeps the random pixels out of cell 0, so they
            // cannot decide it before the two chosen pixels do.
            return Bgr(uint8_t(random() % 200 + 50), uint8_t(random()), uint8_t(random()));
        });
        // With a null destination the picture itself is converted, so its 24-bit colours are kept
        // for the comparison below.
        const CxImage original = image;
        std::vector<uint8_t> cache(kColourCacheSize, 0);
        MapImageToPalette(image, 256, palette.data(), cache.data(), nullptr);

        ASSERT_EQ(image.GetBpp(), 8u);
        ASSERT_EQ(image.GetWidth(), 5u);
        ASSERT_EQ(image.GetHeight(), 3u);
        for (int i = 0; i < 256; ++i) {
            const Colour& e = image.GetPalette()[i];
            EXPECT_TRUE(e.blue == palette[i].blue && e.green == palette[i].green && e.red == palette[i].red) << i;
        }
        const uint8_t decided = zeroFirst ? 1 : 2;
        EXPECT_EQ(image.GetBits(0)[4], decided);
        EXPECT_EQ(image.GetBits(2)[0], decided);
        // Comparing with BruteNearest holds only while no pixel of this row shares a cell with an
        // earlier pixel that has another nearest entry. Keep that in mind when changing the seed
        // or the colour ranges.
        for (uint32_t x = 0; x < 5; ++x) {
            const Colour c = PixelAt(original, x, 1);
            EXPECT_EQ(image.GetBits(1)[x], BruteNearest(c, palette, 256)) << x;
        }
    }
}

TEST(PaletteMapping, MapsIntoADestinationLeavingTheSource) {
    std::mt19937 random(8);
    const std::vector<Colour> palette = RandomPalette(random, 256);
    const CxImage original = testdata::MakeColourPicture(33, 17);
    CxImage image = original;
    // Starts as a palette picture of another size, so the call has to replace both its dimensions
    // and its palette.
    CxImage destination = testdata::MakePalettePicture(4, 4);
    std::vector<uint8_t> cache(kColourCacheSize, 0);
    // Only 17 entries are searched, but the picture takes all 256.
    MapImageToPalette(image, 17, palette.data(), cache.data(), &destination);

    ASSERT_EQ(image.GetBpp(), 24u);
    EXPECT_TRUE(std::equal(image.GetBits(0), image.GetBits(0) + image.GetImageSize(), original.GetBits(0)));
    ASSERT_EQ(destination.GetBpp(), 8u);
    ASSERT_EQ(destination.GetWidth(), 33u);
    ASSERT_EQ(destination.GetHeight(), 17u);
    for (int i = 0; i < 256; ++i) {
        const Colour& e = destination.GetPalette()[i];
        EXPECT_TRUE(e.blue == palette[i].blue && e.green == palette[i].green && e.red == palette[i].red) << i;
    }
    for (uint32_t y = 0; y < 17; ++y)
        for (uint32_t x = 0; x < 33; ++x) {
            const uint8_t index = destination.GetBits(y)[x];
            // Shows that pixel and cell agree, not that the index is the nearest; other tests
            // cover that.
            ASSERT_EQ(index, cache[Cell(PixelAt(original, x, y))]);
            ASSERT_TRUE(index > 0 && index < 17) << int(index);
        }
}

// A second tile of the same file reuses the cells filled by the first: no search takes
// place, so a palette changed behind the cache's back goes unnoticed.
TEST(PaletteMapping, LaterTilesReuseTheCache) {
    std::mt19937 random(13);
    std::vector<Colour> palette = RandomPalette(random, 256);
    const CxImage first = testdata::MakeColourPicture(40, 20, 1);
    std::vector<uint8_t> cache(kColourCacheSize, 0);
    // The copy is converted while "first" keeps its colours, which the second picture is built
    // from.
    CxImage tile = first;
    MapImageToPalette(tile, 256, palette.data(), cache.data(), nullptr);
    const std::vector<uint8_t> cacheAfterFirst = cache;

    // The same colours, in another arrangement.
    CxImage second = Picture(20, 40, [&](uint32_t x, uint32_t y) { return PixelAt(first, y, x); });
    // Inverts blue and swaps green with red, for example (10, 20, 30) becomes (245, 30, 20), so
    // that fresh searches would tend to give other indexes.
    for (Colour& c : palette) c = Bgr(uint8_t(255 - c.blue), c.red, c.green);
    MapImageToPalette(second, 256, palette.data(), cache.data(), nullptr);
    EXPECT_EQ(cache, cacheAfterFirst);
    for (uint32_t y = 0; y < 40; ++y)
        for (uint32_t x = 0; x < 20; ++x) ASSERT_EQ(second.GetBits(y)[x], tile.GetBits(x)[y]);
}

TEST(PaletteMapping, LeavesPicturesItCannotMapUnchanged) {
    std::mt19937 random(2);
    const std::vector<Colour> palette = RandomPalette(random, 256);
    std::vector<uint8_t> cache(kColourCacheSize, 0);

    // This picture already has 8 bits per pixel, so it must keep its own indexes and palette.
    const CxImage original = testdata::MakePalettePicture(6, 6);
    CxImage image = original;
    MapImageToPalette(image, 256, palette.data(), cache.data(), nullptr);
    ASSERT_EQ(image.GetBpp(), 8u);
    EXPECT_TRUE(std::equal(image.GetBits(0), image.GetBits(0) + image.GetImageSize(), original.GetBits(0)));
    EXPECT_EQ(image.GetPalette()[3].red, original.GetPalette()[3].red);

    CxImage empty;
    MapImageToPalette(empty, 256, palette.data(), cache.data(), nullptr);
    EXPECT_FALSE(empty.IsValid());
    // Both calls shared this cache, so neither may have looked up a colour.
    EXPECT_TRUE(std::all_of(cache.begin(), cache.end(), [](uint8_t v) { return v == 0; }));
}
