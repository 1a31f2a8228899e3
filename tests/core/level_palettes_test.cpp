// A palette for each zoom level: the exact nearest-colour search, the learning of a level's
// palette, and the ZMT2 files the writer makes with them, read back tile by tile.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <set>
#include <vector>

#include "colour/ExactColourMap.h"
#include "colour/LevelPalette.h"
#include "imagekit/PictureTypes.h"
#include "support/TestData.h"
#include "support/TileFormats.h"
#include "tilemap/TileMapReader.h"
#include "tilemap/TileMapWriter.h"
#include "tilemap/ZoomList.h"

namespace {

// The nearest entry by brute force: squared distance, the lowest index on ties.
uint8_t Brute(const CxPaletteEntry* palette, uint32_t count, int b, int g, int r) {
    // The start value lies above the largest possible distance, 3 x 255 x 255 = 195075, so the
    // first entry is always taken. After that only a strictly smaller distance replaces it, which
    // is what keeps the lowest index on a tie.
    int best = 1 << 30, index = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const int d = (palette[i].blue - b) * (palette[i].blue - b) + (palette[i].green - g) * (palette[i].green - g) +
                      (palette[i].red - r) * (palette[i].red - r);
        if (d < best) best = d, index = int(i);
    }
    return uint8_t(index);
}

// Lays the colours out in cells 3 pixels wide and 5 high: at x = 4, y = 7 the index is 1 + 1 = 2,
// the third colour. One colour gives a flat picture; an empty list would divide by zero.
CxImage Solid24(uint32_t w, uint32_t h, const std::vector<CxPaletteEntry>& colours) {
    CxImage p;
    p.Create(w, h, 24);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const CxPaletteEntry& c = colours[(x / 3 + y / 5) % colours.size()];
            // Pixels are stored as blue, green, red, the same order in which the palette entries
            // here are written.
            uint8_t* q = p.GetBits(y) + x * 3;
            q[0] = c.blue, q[1] = c.green, q[2] = c.red;
        }
    return p;
}

// Peak signal-to-noise ratio in decibels over all three channels; higher means closer. If every
// byte is off by 1 the mean square is 1 and the result about 48 dB. Both pictures must have 24
// bits, and b must be at least as large as a, whose size sets the loops.
double Psnr(const CxImage& a, const CxImage& b) {
    double squares = 0;
    for (uint32_t y = 0; y < a.GetHeight(); ++y)
        for (uint32_t i = 0; i < a.GetWidth() * 3; ++i) {
            const double d = double(a.GetBits(y)[i]) - double(b.GetBits(y)[i]);
            squares += d * d;
        }
    const double mse = squares / (double(a.GetWidth()) * a.GetHeight() * 3);
    // Equal pictures would divide by zero, so they get 99. Tests compare with exactly this value
    // to ask for no difference at all.
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// Each pixel the mean of its 3 x 3 neighbourhood.
CxImage Blurred(const CxImage& p) {
    CxImage out;
    out.Create(p.GetWidth(), p.GetHeight(), 24);
    const int w = int(p.GetWidth()), h = int(p.GetHeight());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                // n counts the neighbours that really lie in the picture, 9 inside, 6 on an edge
                // and 4 in a corner, so the borders don't darken.
                int sum = 0, n = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                        if (x + dx >= 0 && x + dx < w && y + dy >= 0 && y + dy < h)
                            sum += p.GetBits(uint32_t(y + dy))[(x + dx) * 3 + c], ++n;
                out.GetBits(uint32_t(y))[x * 3 + c] = uint8_t(sum / n);
            }
    return out;
}

// A picture of few colours in blocks, as a chart is: 8 bits with its own palette.
CxImage ChartLike(uint32_t w, uint32_t h) {
    CxImage p;
    p.Create(w, h, 8);
    // Entries past the seven colours stay black. No pixel uses them, since the index below is
    // taken modulo 7.
    CxPaletteEntry palette[256] = {};
    const CxPaletteEntry colours[] = {{255, 255, 255, 0}, {0, 0, 0, 0}, {40, 90, 150, 0}, {200, 220, 240, 0},
                                      {60, 160, 60, 0},   {0, 0, 200, 0}, {230, 200, 150, 0}};
    for (size_t i = 0; i < std::size(colours); ++i) palette[i] = colours[i];
    p.SetPalette(palette, 256);
    // Blocks of 7 x 5 pixels crossed by diagonal lines that shift the index by one. At x = 10, y =
    // 12 it is 3 + 10 + 1 = 14, and 14 modulo 7 gives entry 0, white.
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            p.GetBits(y)[x] = uint8_t(((x / 7) * 3 + (y / 5) * 5 + ((x + y) % 11 == 0 ? 1 : 0)) % std::size(colours));
    return p;
}

// A smooth 24-bit picture of many colours, as a shaded relief is.
CxImage Relief(uint32_t w, uint32_t h) {
    CxImage p;
    p.Create(w, h, 24);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            // v stays between -2 and 2, so blue stays within 0 to 240, and green and red well
            // inside that. A larger factor could push a value out of a byte's range, where the
            // conversion is undefined.
            const double v = std::sin(x * 0.05) * std::cos(y * 0.07) + std::sin((x + 2 * y) * 0.013);
            uint8_t* q = p.GetBits(y) + x * 3;
            q[0] = uint8_t(120 + 60 * v), q[1] = uint8_t(140 + 50 * std::sin(v * 2)), q[2] = uint8_t(100 + 70 * std::cos(v));
        }
    return p;
}

// Every stored level of a file assembled from its tiles at 24 bits, with each level's palette.
struct StoredLevel {
    CxImage picture;
    std::set<uint32_t> palette;  // the colours of the level's first tile's palette
};

// Levels come back in the order the reader lists them, which the tests match by index with
// ReferenceLevels. Failed expectations are recorded but don't stop the reading, so a bad file can
// show up as several failures.
std::vector<StoredLevel> ReadLevels(const std::filesystem::path& file) {
    CTileMapReader reader(nullptr);
    EXPECT_TRUE(reader.OpenTiles(file.string()));
    std::vector<StoredLevel> levels;
    for (size_t i = 0; i < reader.Levels().size(); ++i) {
        const TileLevel& l = reader.Levels()[i];
        StoredLevel level;
        level.picture.Create(l.width, l.height, 24);
        for (uint32_t row = 0; row < l.record.tilesDown; ++row)
            for (uint32_t column = 0; column < l.record.tilesAcross; ++column) {
                TileRead tile = reader.ReadTile(i, column, row);
                EXPECT_TRUE(tile.status) << tile.status.Message();
                EXPECT_EQ(tile.picture.GetBpp(), 8u);
                // The palette has to be taken before IncreaseBpp turns the tile's indexes into
                // plain colours.
                if (row == 0 && column == 0)
                    for (uint32_t k = 0; k < tile.picture.GetNumColors(); ++k) {
                        const CxPaletteEntry c = tile.picture.GetPalette()[k];
                        // Packed as 0xRRGGBB. Being a set, it ignores the order of entries and
                        // repeated colours, so two levels differ only if their colours do.
                        level.palette.insert(uint32_t(c.red) << 16 | uint32_t(c.green) << 8 | c.blue);
                    }
                tile.picture.IncreaseBpp(24);
                // Tiles sit on a regular grid, so the position follows from the nominal tile size,
                // whatever the size of the tile just read.
                PasteImage(tile.picture, level.picture, column * l.record.tileWidth, row * l.record.tileHeight);
            }
        levels.push_back(std::move(level));
    }
    return levels;
}

// The levels the writer stores, resampled at 24 bits one from the other as it does.
std::vector<CxImage> ReferenceLevels(const CxImage& source, const EncodingOptions& options) {
    CxImage picture;
    picture.Copy(source);
    picture.IncreaseBpp(24);
    std::vector<CxImage> levels;
    // Zero means that no level has been stored yet: the first stored level keeps the source's
    // size, and only later ones are resampled.
    uint32_t previous = 0;
    for (int i = 0; i < kZoomLevelCount; ++i) {
        if (!IsZoomLevelStored(options.ZoomLevelsMask, i)) continue;
        if (previous != 0) {
            const LevelSize size = NextLevelSize({picture.GetWidth(), picture.GetHeight()}, previous, kZoomList[i]);
            // picture is carried from level to level, so each is made from the one before and not
            // from the source. Resampling the source afresh would give slightly different pixels
            // and lower every ratio measured against them.
            picture.Resample(int64_t(size.width), int64_t(size.height), CxImage::ResampleBicubic);
        }
        previous = kZoomList[i];
        levels.emplace_back().Copy(picture);
    }
    return levels;
}

std::vector<uint8_t> Write(const CxImage& source, const EncodingOptions& options, const std::filesystem::path& file) {
    // The writer works on a copy, as the callers go on to use the source for their reference
    // levels and for further files.
    CxImage picture;
    picture.Copy(source);
    CTileMapWriter writer(options, nullptr);
    EXPECT_TRUE(writer.Write(picture, file.string()).done());
    return testdata::ReadFile(file);
}

class LevelPalettesTest : public ::testing::Test {
protected:
    // SOURCE_DATE_EPOCH is the customary way to fix the time a program records in its output. Held
    // constant, it keeps the clock from making two files differ that are compared byte by byte.
    void SetUp() override { testdata::SetEnvironment("SOURCE_DATE_EPOCH", "1"); }
    void TearDown() override { testdata::SetEnvironment("SOURCE_DATE_EPOCH", nullptr); }
    testdata::TempDir dir;
};

}  // namespace

TEST(ExactColourMap, FindsTheNearestEntryOfEveryPalette) {
    // A fixed seed, so a failing pixel turns up again on the next run.
    std::mt19937 random(5);
    struct Case {
        const char* name;
        std::vector<CxPaletteEntry> palette;
    };
    std::vector<CxPaletteEntry> full(256), repeated(256, CxPaletteEntry{10, 20, 30, 0}), greys(256);
    for (auto& e : full) e = CxPaletteEntry{uint8_t(random()), uint8_t(random()), uint8_t(random()), 0};
    // 37 entries, at 0, 7, 14 and so on up to 252, get colours of their own; the other 219 stay
    // equal. A pixel nearest to the repeated colour must get 1, its first index.
    for (int i = 0; i < 256; i += 7) repeated[size_t(i)] = CxPaletteEntry{uint8_t(i), uint8_t(255 - i), uint8_t(i / 2), 0};
    for (int i = 0; i < 256; ++i) greys[size_t(i)] = CxPaletteEntry{uint8_t(i), uint8_t(i), uint8_t(i), 0};
    // A photo's palette: every entry within a small box, so many entries compete in each cell.
    std::vector<CxPaletteEntry> crowded(256);
    for (auto& e : crowded)
        e = CxPaletteEntry{uint8_t(100 + random() % 40), uint8_t(110 + random() % 40), uint8_t(90 + random() % 40), 0};
    const Case cases[] = {
        {"256 colours at random", full},
        {"repeated entries (ties go to the first)", repeated},
        {"all greys", greys},
        {"256 entries crowded into a box of 40", crowded},
        {"a tie across a box's edge goes to the first", {CxPaletteEntry{14, 16, 16, 0}, CxPaletteEntry{18, 16, 16, 0}}},
        {"one entry", {CxPaletteEntry{200, 0, 50, 0}}},
        {"entry 0 nearest to black", {CxPaletteEntry{0, 0, 0, 0}, CxPaletteEntry{255, 255, 255, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<CxPaletteEntry> palette = c.palette;
        // Short palettes are filled up to 256 entries with copies of the last, while SetPalette
        // and Brute are both told the true count. An answer at or beyond that count would
        // therefore be wrong even though the colour matches.
        palette.resize(256, palette.back());
        ExactColourMap map;
        map.SetPalette(palette.data(), uint32_t(c.palette.size()));
        CxImage picture;
        picture.Create(64, 64, 24);
        std::vector<int> wanted;
        for (uint32_t y = 0; y < 64; ++y)
            for (uint32_t x = 0; x < 64; ++x) {
                // The channels on box edges are 16k or 16k + 15, such as 48 and 63, the first and
                // last values of box 3.
                uint8_t* p = picture.GetBits(y) + x * 3;
                // Half the colours on the edges of 16-wide boxes, where a search by boxes errs first.
                for (int k = 0; k < 3; ++k)
                    p[k] = (x + y) % 2 ? uint8_t(random()) : uint8_t(random() % 16 * 16 + random() % 2 * 15);
                // Black is set by hand, as the random colours may not include it; the last case
                // needs it to land on entry 0.
                if (x == 0 && y == 0) p[0] = p[1] = p[2] = 0;
                // This is the colour for the tie case: its blue of 16 lies 2 from both 14 and 18,
                // so both distances are 4 and entry 0 must win.
                if (x == 1 && y == 0) p[0] = p[1] = p[2] = 16;
                // Must be worked out before MapPicture, which replaces the colours with one index
                // byte per pixel.
                wanted.push_back(Brute(palette.data(), uint32_t(c.palette.size()), p[0], p[1], p[2]));
            }
        ASSERT_TRUE(map.MapPicture(picture, false));
        for (uint32_t y = 0; y < 64; ++y)
            for (uint32_t x = 0; x < 64; ++x) ASSERT_EQ(picture.GetBits(y)[x], wanted[y * 64 + x]) << x << "," << y;
    }
}

TEST(ExactColourMap, TwoPalettesOnOneThreadKeepTheirOwnAnswers) {
    // Remembered answers of one palette must never be taken for another's.
    const CxPaletteEntry a[256] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    // The same two colours in reverse, so any answer that leaks from one map to the other shows up
    // as the wrong index.
    const CxPaletteEntry b[256] = {{255, 255, 255, 0}, {0, 0, 0, 0}};
    ExactColourMap first, second;
    first.SetPalette(a, 2);
    second.SetPalette(b, 2);
    // The maps take turns on one colour. From the second round on, each has seen it before, with
    // the other map used in between.
    for (int round = 0; round < 3; ++round) {
        CxImage p = Solid24(4, 4, {{10, 10, 10, 0}});
        CxImage q = Solid24(4, 4, {{10, 10, 10, 0}});
        ASSERT_TRUE(first.MapPicture(p, false));
        ASSERT_TRUE(second.MapPicture(q, false));
        // Dark grey is nearest to black, which is entry 0 in the first palette and entry 1 in the
        // second.
        EXPECT_EQ(p.GetBits(0)[0], 0);
        EXPECT_EQ(q.GetBits(0)[0], 1);
    }
}

TEST(LevelPaletteLearner, KeepsFewColoursExactlyAndLearnsTheSameOnAnyThreads) {
    CLevelPaletteLearner learner;
    const std::vector<CxPaletteEntry> few = {{1, 2, 3, 0}, {200, 100, 50, 0}, {255, 0, 255, 0}};
    LevelPalette palette;
    // At 30 x 30 the cells of Solid24 run through all three colours, so each one must be in the
    // palette.
    ASSERT_TRUE(learner.Learn(Solid24(30, 30, few), palette));
    ASSERT_EQ(palette.count, 3u);
    // Collected in a set because the order of the learned entries is left open here.
    std::set<uint32_t> colours;
    for (uint32_t i = 0; i < palette.count; ++i)
        colours.insert(uint32_t(palette.entries[i].red) << 16 | uint32_t(palette.entries[i].green) << 8 | palette.entries[i].blue);
    EXPECT_EQ(colours, (std::set<uint32_t>{0x030201, 0x3264C8, 0xFF00FF}));

    // Many colours: 256 entries, the same whatever the number of threads.
    const CxImage many = testdata::MakeColourPicture(700, 500);
    // Filled by the run on one thread, which then serves as the model for the runs on 3 and 8.
    std::vector<uint8_t> first;
    for (unsigned threads : {1u, 3u, 8u}) {
        testdata::ThreadCountScope scope(threads);
        LevelPalette learned;
        ASSERT_TRUE(learner.Learn(many, learned));
        EXPECT_EQ(learned.count, 256u);
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(learned.entries);
        // The whole array is compared byte for byte, so the order of the entries and their unused
        // fourth byte must agree too.
        std::vector<uint8_t> now(bytes, bytes + sizeof learned.entries);
        if (first.empty()) first = now;
        EXPECT_EQ(now, first) << threads << " threads";
    }
}

TEST_F(LevelPalettesTest, EveryLevelGetsItsOwnPaletteAndComesCloseToTheTrueColourLevel) {
    struct Case {
        const char* name;
        CxImage source;
        uint32_t encoder;
        uint32_t depth;
        // 36 dB means a mean square error of about 16, or some 4 steps per channel; 40 dB is about
        // 6.5, or 2.5 steps. A 24-bit source is held to this on its first level as well.
        double minimumDb;  // every level below the first, against the 24-bit resampling
    } cases[] = {
        {"an 8-bit chart as gif", ChartLike(1000, 700), EncoderGif, ColorDepth24, 36},
        {"a 24-bit relief as gif", Relief(900, 640), EncoderGif, ColorDepth24, 40},
        {"a 24-bit relief as 8-bit png", Relief(900, 640), EncoderPng, ColorDepth8, 40},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        EncodingOptions options;
        options.EncoderCode = c.encoder;
        options.ColorDepth = c.depth;
        options.ColourReduction = ColourBest;
        const std::filesystem::path file = dir / "best.zmt2";
        Write(c.source, options, file);
        const std::vector<StoredLevel> stored = ReadLevels(file);
        // Takes the same options as the writer, so both go by the same zoom mask and level i here
        // belongs to level i in the file.
        const std::vector<CxImage> reference = ReferenceLevels(c.source, options);
        ASSERT_EQ(stored.size(), reference.size());
        // Without levels below the first, the palette comparisons and the look at level 1 further
        // down would have nothing to work on.
        ASSERT_GE(stored.size(), 3u);
        for (size_t i = 0; i < stored.size(); ++i) {
            SCOPED_TRACE(i);
            const double db = Psnr(stored[i].picture, reference[i]);
            // The chart's seven colours fit in one palette and its first level is not resampled,
            // so nothing may be lost: Psnr gives 99 for equal pictures.
            if (i == 0 && c.source.GetBpp() == 8) {
                EXPECT_EQ(db, 99) << "the chart's own colours, kept exactly";
            } else {
                EXPECT_GE(db, c.minimumDb);
            }
            if (i > 0) {
                EXPECT_NE(stored[i].palette, stored[i - 1].palette) << "each level learns its own";
            }
        }
        // The classic single palette falls far short on the chart's lower levels.
        if (c.source.GetBpp() == 8) {
            // Only the reduction changes and the file is written over, so the same reference still
            // applies. The limit works out at 36 - 6 = 30 dB, which shows that the first check
            // really tells the two methods apart.
            options.ColourReduction = ColourCompatible;
            Write(c.source, options, file);
            EXPECT_LT(Psnr(ReadLevels(file)[1].picture, reference[1]), c.minimumDb - 6);
        }
    }
}

TEST_F(LevelPalettesTest, TheSameBytesOnAnyNumberOfThreadsWithAndWithoutDither) {
    const CxImage source = Relief(700, 520);
    for (uint32_t dither : {0u, 1u}) {
        SCOPED_TRACE(dither ? "dither" : "no dither");
        EncodingOptions options;
        options.ColourReduction = ColourBest;
        options.Dither = dither;
        // Starts empty for each dither setting, since dithered and plain files are not expected to
        // match each other.
        std::vector<uint8_t> first;
        for (unsigned threads : {1u, 3u, 8u}) {
            testdata::ThreadCountScope scope(threads);
            const std::vector<uint8_t> bytes = Write(source, options, dir / "threads.zmt2");
            if (first.empty()) first = bytes;
            EXPECT_TRUE(bytes == first) << threads << " threads";
        }
    }
}

TEST_F(LevelPalettesTest, DitherLowersTheBlurredErrorAndNeverPaintsMagenta) {
    // Smooth ramps of every channel: too many colours for 256, banded without dithering.
    CxImage source;
    source.Create(640, 480, 24);
    for (uint32_t y = 0; y < 480; ++y)
        for (uint32_t x = 0; x < 640; ++x) {
            uint8_t* p = source.GetBits(y) + x * 3;
            // The divisors are the largest values of x, y and x + y (639 + 479 = 1118), so each
            // channel runs over the full 0 to 255. The source has no pure magenta: where blue is
            // 255 and green 0, red is only 145. Any found later was put there by the writing.
            p[0] = uint8_t(x * 255 / 639), p[1] = uint8_t(y * 255 / 479), p[2] = uint8_t((x + y) * 255 / 1118);
        }
    EncodingOptions options;
    options.ColourReduction = ColourBest;
    options.ZoomLevelsMask = 0;
    const std::vector<CxImage> reference = ReferenceLevels(source, options);
    // Indexed by the dither setting, 0 for plain and 1 for dithered.
    double blurred[2] = {};
    for (uint32_t dither : {0u, 1u}) {
        options.Dither = dither;
        Write(source, options, dir / "dither.zmt2");
        const std::vector<StoredLevel> stored = ReadLevels(dir / "dither.zmt2");
        const CxImage& level = stored[0].picture;
        for (uint32_t y = 0; y < level.GetHeight(); ++y)
            for (uint32_t x = 0; x < level.GetWidth(); ++x) {
                const uint8_t* p = level.GetBits(y) + x * 3;
                // Every pixel is checked, as a single stray one would hardly move the ratio.
                ASSERT_FALSE(p[0] == 255 && p[1] == 0 && p[2] == 255) << "magenta at " << x << "," << y;
            }
        // Dithering makes single pixels less exact so that their average comes closer. Blurring
        // both pictures compares those averages; without it, dithering could look like a loss.
        blurred[dither] = Psnr(Blurred(stored[0].picture), Blurred(reference[0]));
    }
    // Half a decibel means a mean square error about 11 percent lower, so a merely equal result
    // doesn't pass.
    EXPECT_GT(blurred[1], blurred[0] + 0.5) << "dithered " << blurred[1] << " dB, plain " << blurred[0] << " dB";
}
