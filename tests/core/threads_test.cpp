// Work shared among threads gives the results of one thread: resampling, palette mapping and
// quantizing, and whole ZMT2 files, also when the pictures keep their pixels in a file.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "colour/NeuQuant.h"
#include "colour/PaletteMapping.h"
#include "imagekit/CxImage.h"
#include "imagekit/Parallel.h"
#include "tilemap/EncodingOptions.h"
#include "support/TestData.h"
#include "support/TileFormats.h"
#include "tilemap/TileMapWriter.h"

namespace {

// Size and depth are compared before the bytes, and the && chain stops at the first difference, so
// memcmp runs only over two buffers of equal length. The palette is not part of the comparison; a
// test that needs it compares it separately.
bool SamePixels(const CxImage& a, const CxImage& b) {
    return a.GetWidth() == b.GetWidth() && a.GetHeight() == b.GetHeight() && a.GetBpp() == b.GetBpp() &&
           a.GetImageSize() == b.GetImageSize() &&
           std::memcmp(a.GetBits(0), b.GetBits(0), size_t(a.GetImageSize())) == 0;
}

// A picture of noise in a few colour families, so that resampling and mapping meet many cells.
CxImage Noise(uint32_t bpp, uint32_t width, uint32_t height, uint32_t seed) {
    CxImage image;
    EXPECT_TRUE(image.Create(width, height, bpp));
    // The fixed seed makes the noise repeatable: std::mt19937 gives the same sequence for the same
    // seed. The palette, if the depth has one, takes its numbers before the pixels do.
    std::mt19937 random(seed);
    for (uint32_t i = 0; i < image.GetNumColors(); ++i)
        image.SetPaletteColor(uint8_t(i), uint8_t(random()), uint8_t(random()), uint8_t(random()));
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* row = image.GetBits(y);
        // The loop fills the whole stored width of a row, not just its pixels. Every seventh byte
        // has the full range 0 to 255 and the others stay within 0 to 63. In 24-bit rows the wide
        // byte moves through the three channels: byte 0 is in pixel 0, byte 7 is the second byte
        // of pixel 2, byte 14 the third of pixel 4.
        for (size_t x = 0; x < image.GetEffWidth(); ++x) row[x] = uint8_t(random() & (x % 7 == 0 ? 0xFF : 0x3F));
    }
    return image;
}

TEST(SameOnAnyThreads, Resampling) {
    struct Case {
        uint32_t bpp;
        int mode;
        // The sizes cover shrinking, enlarging and both at once: 300 x 40 to 75 x 160 gets
        // narrower and taller.
        uint32_t width, height, newWidth, newHeight;
    } const cases[] = {
        {24, CxImage::ResampleBicubic, 401, 333, 100, 83},  {24, CxImage::ResampleBicubic, 120, 90, 301, 211},
        {24, CxImage::ResampleBicubic, 300, 40, 75, 160},   {8, CxImage::ResampleBicubic, 401, 333, 160, 97},
        {8, CxImage::ResampleBicubic, 90, 70, 250, 190},     {4, CxImage::ResampleBicubic, 211, 307, 70, 102},
        {1, CxImage::ResampleBicubic, 256, 256, 64, 200},    {24, CxImage::ResampleBilinear, 401, 333, 97, 81},
        {8, CxImage::ResampleBilinear, 200, 150, 333, 260},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bpp) + " bits, mode " + std::to_string(c.mode) + ", " + std::to_string(c.width) +
                     " x " + std::to_string(c.height) + " to " + std::to_string(c.newWidth) + " x " +
                     std::to_string(c.newHeight));
        const CxImage source = Noise(c.bpp, c.width, c.height, c.width);
        CxImage one;
        {
            // The block of its own ends this scope before the loop below opens others with 2, 3
            // and 4 threads.
            testdata::ThreadCountScope threads(1);
            ASSERT_TRUE(const_cast<CxImage&>(source).Resample(c.newWidth, c.newHeight, c.mode, &one));
        }
        for (unsigned n : {2u, 3u, 4u}) {
            testdata::ThreadCountScope threads(n);
            CxImage many;
            ASSERT_TRUE(const_cast<CxImage&>(source).Resample(c.newWidth, c.newHeight, c.mode, &many));
            EXPECT_TRUE(SamePixels(one, many)) << n << " threads";
        }
    }
}

// The cache makes a cell take the index of the first colour met in it, so mapping on several
// threads must give what mapping pixel after pixel in storage order gives, cache included.
TEST(SameOnAnyThreads, PaletteMappingAsPixelAfterPixel) {
    std::vector<CxPaletteEntry> palette(256);
    std::mt19937 random(7);
    // Braces evaluate their items from left to right, so the three random numbers go to the same
    // fields with every compiler.
    for (CxPaletteEntry& entry : palette) entry = CxPaletteEntry{uint8_t(random()), uint8_t(random()), uint8_t(random()), 0};
    const CxImage source = Noise(24, 307, 1000, 3);  // about five bands of rows
    for (bool warmCache : {false, true}) {
        // This starting cache stays unchanged once filled. Mapping writes to the cache it is
        // given, so the expected result and each thread count get a copy of their own.
        std::vector<uint8_t> before(kColourCacheSize, 0);
        if (warmCache)
            for (uint32_t i = 0; i < 2000; ++i)
                MapColour(uint8_t(random()), uint8_t(random()), uint8_t(random()), 256, palette.data(), before.data());
        std::vector<uint8_t> expectedCache = before;
        CxImage expected;
        ASSERT_TRUE(expected.Create(source.GetWidth(), source.GetHeight(), 8));
        // The order of these loops is part of the expected result: the first colour met in a cache
        // cell decides its index, so going through columns first could give other indices.
        for (uint32_t y = 0; y < source.GetHeight(); ++y)
            for (uint32_t x = 0; x < source.GetWidth(); ++x) {
                const uint8_t* p = source.GetBits(y) + 3 * x;
                expected.GetBits(y)[x] = MapColour(p[0], p[1], p[2], 256, palette.data(), expectedCache.data());
            }
        // One thread is in the list too, because the expected picture comes from the plain loop
        // above and not from MapImageToPalette.
        for (unsigned n : {1u, 2u, 3u, 4u}) {
            SCOPED_TRACE(std::to_string(n) + " threads, " + (warmCache ? "warm" : "cold") + " cache");
            testdata::ThreadCountScope threads(n);
            std::vector<uint8_t> cache = before;
            CxImage mapped;
            MapImageToPalette(const_cast<CxImage&>(source), 256, palette.data(), cache.data(), &mapped);
            EXPECT_TRUE(SamePixels(mapped, expected));
            // Equal pictures do not prove equal caches, and a difference left in the cache could
            // change the indices of the next picture mapped with it.
            EXPECT_TRUE(cache == expectedCache);
        }
    }
}

TEST(SameOnAnyThreads, Quantizing) {
    const CxImage source = Noise(24, 500, 700, 11);
    CxImage one;
    {
        testdata::ThreadCountScope threads(1);
        CNeuQuant quantizer(256);
        ASSERT_TRUE(quantizer.QuantizeImage(const_cast<CxImage*>(&source), 0, nullptr, 10, &one));
    }
    testdata::ThreadCountScope threads(4);
    // A second quantizer starts afresh, so nothing the first one learned can carry over into this
    // run.
    CNeuQuant quantizer(256);
    CxImage many;
    ASSERT_TRUE(quantizer.QuantizeImage(const_cast<CxImage*>(&source), 0, nullptr, 10, &many));
    EXPECT_TRUE(SamePixels(one, many));
    // SamePixels looks at indices only, and equal indices into different palettes would be
    // different colours.
    EXPECT_EQ(std::memcmp(one.GetPalette(), many.GetPalette(), 256 * sizeof(CxPaletteEntry)), 0);
}

// Whole files, with every picture of the conversion past the pixel file threshold.
TEST(SameOnAnyThreads, ZmtFilesOfPicturesKeptInAFile) {
    struct Case {
        const char* name;
        uint32_t bpp;
        uint32_t encoder, depth, mask;
    } const cases[] = {
        {"24-bit, gif", 24, EncoderGif, ColorDepth8, 253},    {"24-bit, png 8", 24, EncoderPng, ColorDepth8, 255},
        {"24-bit, jpeg", 24, EncoderJpeg, ColorDepth24, 253}, {"8-bit, gif", 8, EncoderGif, ColorDepth8, 253},
        {"8-bit, bmp", 8, EncoderBmp, ColorDepth24, 2},
    };
    testdata::TempDir dir;
    // The threshold is 16384, while a picture of 700 x 530 needs at least 371000 bytes even at 8
    // bits. The scope is declared after the directory it uses and so ends before the directory
    // does.
    testdata::PixelFileScope files(16 << 10, dir.path());
    // By convention this variable gives programs a fixed time for the stamps they write. With one
    // value for both runs, a stamp taken from it cannot make the two files differ.
    testdata::SetEnvironment("SOURCE_DATE_EPOCH", "1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EncodingOptions settings;
        settings.EncoderCode = c.encoder;
        settings.ColorDepth = c.depth;
        settings.ZoomLevelsMask = c.mask;
        settings.FrameSizeX = 64;
        settings.FrameSizeY = 48;
        settings.MiniFrameSizeX = settings.MiniFrameSizeY = 200;
        std::vector<uint8_t> outputs[2];
        const unsigned threadCounts[2] = {1, 4};
        for (int i = 0; i < 2; ++i) {
            testdata::ThreadCountScope threads(threadCounts[i]);
            // The picture is made anew for each run from the same seed, so both runs start from
            // equal pixels.
            CxImage picture = c.bpp == 24 ? testdata::MakeColourPicture(700, 530, 5) : Noise(8, 700, 530, 5);
            // Without this check the test could pass with pixels held in memory and show nothing
            // about pictures kept in a file.
            ASSERT_TRUE(picture.PixelsInFile());
            CTileMapWriter writer(settings, nullptr);
            const auto path = dir / ("out" + std::to_string(i) + ".zmt2");
            const Outcome written = writer.Write(picture, path.string());
            ASSERT_TRUE(written.done()) << written.failure().Message();
            outputs[i] = testdata::ReadFile(path);
        }
        // Two empty outputs would be equal as well, so the size is checked before the comparison.
        ASSERT_GT(outputs[0].size(), 1084u);
        EXPECT_TRUE(outputs[0] == outputs[1]) << "1 and 4 threads wrote different files";
    }
    testdata::SetEnvironment("SOURCE_DATE_EPOCH", nullptr);
}

// Items come in order and whole whoever made them; each maker's own state is used by one
// thread at a time; a failed item ends the production with its reason, a thrown one with
// NoMemory, and the items before it still come.
TEST(OrderedProduction, ItemsInOrderAndFailuresWithTheirReason) {
    struct Case {
        uint64_t count;
        // Failures are placed at the first item, in the middle and at the last one, which leaves
        // 0, 37 and 299 good items before them.
        int64_t failAt;  // -1: none
        bool throws;
    } const cases[] = {{1, -1, false}, {2, -1, false}, {7, -1, false}, {300, -1, false},
                       {300, 0, false}, {300, 37, false}, {300, 299, false}, {300, 37, true}};
    for (unsigned threads : {1u, 2u, 3u, 4u}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(c.count) + " items, failing at " +
                         std::to_string(c.failAt) + (c.throws ? " by throwing" : ""));
            std::atomic<bool> sharedState{false};
            auto newMaker = [&]() -> OrderedProduction::Maker {
                // Each maker gets its own counter. An atomic cannot be copied, so the maker holds
                // it through a shared pointer, and copies of one maker still count together.
                auto busy = std::make_shared<std::atomic<int>>(0);
                return [&, busy](uint64_t index, std::vector<uint8_t>& bytes) {
                    // fetch_add returns the value before the addition, so anything but 0 means
                    // that another thread is inside the same maker at this moment.
                    if (busy->fetch_add(1) != 0) sharedState = true;
                    // Uneven work, so that items finish out of order.
                    volatile uint64_t spin = 0;
                    // Items 0, 1, 2 and 3 spin 0, 2919, 838 and 3757 times. The volatile counter
                    // keeps the compiler from removing the loop.
                    for (uint64_t i = 0; i < (index * 7919) % 5000; ++i) spin = spin + i;
                    // The counter goes down before the item can fail or throw, so those ways out
                    // leave it balanced.
                    busy->fetch_sub(1);
                    if (int64_t(index) == c.failAt) {
                        if (c.throws) throw std::bad_alloc();
                        return Status(Reason::TileNotEncoded);
                    }
                    // Length and value together identify the item: item 7 is three bytes of 7,
                    // item 256 two bytes of 0. The pair repeats only after 1280 items, far more
                    // than the 300 used here.
                    bytes.assign(size_t(index % 5 + 1), uint8_t(index));
                    return Status();
                };
            };
            OrderedProduction production(c.count, threads, newMaker);
            // With a failure at 37, items 0 to 36 must still come; without one, all of them must.
            const uint64_t good = c.failAt < 0 ? c.count : uint64_t(c.failAt);
            for (uint64_t i = 0; i < good; ++i) {
                Status failure;
                const std::vector<uint8_t>* bytes = production.Take(i, failure);
                ASSERT_NE(bytes, nullptr) << "item " << i;
                EXPECT_TRUE(failure.ok());
                EXPECT_EQ(*bytes, std::vector<uint8_t>(size_t(i % 5 + 1), uint8_t(i))) << "item " << i;
            }
            if (c.failAt >= 0) {
                Status failure;
                EXPECT_EQ(production.Take(uint64_t(c.failAt), failure), nullptr);
                EXPECT_EQ(failure.reason(), c.throws ? Reason::NoMemory : Reason::TileNotEncoded);
            }
            EXPECT_FALSE(sharedState);
        }
    }
}

}  // namespace
