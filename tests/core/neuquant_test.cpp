#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "colour/NeuQuant.h"
#include "imagekit/CxImage.h"
#include "support/TestData.h"

// Under AddressSanitizer a refused allocation must come back as null, as it does in the
// plain build, instead of ending the program.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

using Colour = CxPaletteEntry;

Colour Bgr(uint8_t b, uint8_t g, uint8_t r) { return Colour{b, g, r, 0}; }

bool SameBgr(const Colour& a, const Colour& b) { return a.blue == b.blue && a.green == b.green && a.red == b.red; }

std::string Str(const Colour& c) {
    // Appended one by one: MinGW's GCC 12 warns wrongly about "(" + std::string.
    std::string text = "(";
    text.append(std::to_string(c.blue)).append(",").append(std::to_string(c.green)).append(",");
    return text.append(std::to_string(c.red)).append(")");
}

// A 24-bit picture whose pixel at column x, storage row y is colourAt(x, y).
CxImage Picture(uint32_t width, uint32_t height, const std::function<Colour(uint32_t, uint32_t)>& colourAt) {
    CxImage image;
    EXPECT_TRUE(image.Create(width, height, 24));
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* row = image.GetBits(y);
        for (uint32_t x = 0; x < width; ++x) {
            const Colour c = colourAt(x, y);
            row[3 * x] = c.blue;
            row[3 * x + 1] = c.green;
            row[3 * x + 2] = c.red;
        }
    }
    return image;
}

Colour PixelAt(const CxImage& image, uint32_t x, uint32_t y) {
    const uint8_t* p = image.GetBits(y) + 3 * x;
    return Bgr(p[0], p[1], p[2]);
}

int L1(const Colour& a, const Colour& b) {
    return std::abs(a.blue - b.blue) + std::abs(a.green - b.green) + std::abs(a.red - b.red);
}

std::vector<Colour> Learn(int32_t neurons, CxImage& image, int32_t fixedCount, const Colour* fixed, int32_t factor) {
    CNeuQuant quantizer(neurons);
    std::vector<Colour> palette(size_t(neurons), Colour{0, 0, 0, 0xAB});
    EXPECT_TRUE(quantizer.LearnPalette(&image, fixedCount, fixed, factor, palette.data()));
    return palette;
}

// Every pixel of the 8-bit result must name an entry of minimal L1 distance to the
// source colour, among the first `entries` palette entries.
void ExpectNearestL1(const CxImage& source, const CxImage& result, int32_t entries) {
    ASSERT_EQ(result.GetBpp(), 8u);
    ASSERT_EQ(result.GetWidth(), source.GetWidth());
    ASSERT_EQ(result.GetHeight(), source.GetHeight());
    const Colour* palette = result.GetPalette();
    for (uint32_t y = 0; y < source.GetHeight(); ++y) {
        for (uint32_t x = 0; x < source.GetWidth(); ++x) {
            const Colour c = PixelAt(source, x, y);
            int best = INT_MAX;
            for (int32_t i = 0; i < entries; ++i) best = std::min(best, L1(palette[i], c));
            const uint8_t index = result.GetBits(y)[x];
            ASSERT_LT(index, entries) << x << "," << y;
            ASSERT_EQ(L1(palette[index], c), best) << "pixel " << Str(c) << " got entry " << int(index);
        }
    }
}

}  // namespace

// Small networks worked through by hand. Sixteen neurons start grey at 256 i (in 1/16);
// the winner jumps onto the first sample and its neighbours move 3/4 of the way.
//  - One dark pixel: neuron 1 becomes (76, 124, 172)/16, which rounds to (5, 8, 11).
//  - One white pixel: only neuron 14 is a neighbour; neuron 16 does not exist.
//  - Two pixels: the second is nearest to neuron 8, whose penalty hands the contest to
//    neuron 9, which moves by alpha 990 with a division truncating towards zero
//    (red: 2112 + 247, not + 248).
//  - A third pixel, again nearest to neuron 8: its doubled penalty (bias -122880) still
//    hands the contest to neuron 9, which moves by alpha 957.
TEST(NeuQuant, LearnsHandComputedNetworks) {
    struct Case {
        const char* name;
        std::vector<Colour> pixels;  // one storage row
        std::vector<std::pair<int, Colour>> moved;
        std::vector<uint8_t> indices;  // of the pixels after QuantizeImage
    } cases[] = {
        {"dark pixel", {Bgr(1, 5, 9)}, {{0, Bgr(1, 5, 9)}, {1, Bgr(5, 8, 11)}}, {0}},
        {"white pixel", {Bgr(255, 255, 255)}, {{14, Bgr(247, 247, 247)}, {15, Bgr(255, 255, 255)}}, {15}},
        {"two pixels",
         {Bgr(255, 0, 128), Bgr(226, 2, 148)},
         {{7, Bgr(219, 28, 124)}, {8, Bgr(255, 0, 128)}, {9, Bgr(226, 3, 147)}},
         {8, 9}},
        {"three pixels",
         {Bgr(255, 0, 128), Bgr(226, 2, 148), Bgr(240, 0, 138)},
         {{7, Bgr(219, 28, 124)}, {8, Bgr(255, 0, 128)}, {9, Bgr(239, 0, 139)}},
         {8, 9, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CxImage image = Picture(uint32_t(c.pixels.size()), 1, [&](uint32_t x, uint32_t) { return c.pixels[x]; });
        std::vector<Colour> expected(16);
        for (int i = 0; i < 16; ++i) expected[i] = Bgr(uint8_t(16 * i), uint8_t(16 * i), uint8_t(16 * i));
        for (const auto& [i, colour] : c.moved) expected[size_t(i)] = colour;

        const std::vector<Colour> palette = Learn(16, image, 0, nullptr, 1);
        for (int i = 0; i < 16; ++i) {
            EXPECT_TRUE(SameBgr(palette[i], expected[i])) << "entry " << i << ": " << Str(palette[i]);
            EXPECT_EQ(palette[i].reserved, 0xAB) << "entry " << i;
        }

        // The same network maps the picture; the palette keeps the unsorted order.
        CNeuQuant quantizer(16);
        CxImage result;
        ASSERT_TRUE(quantizer.QuantizeImage(&image, 0, nullptr, 1, &result));
        for (int i = 0; i < 16; ++i) EXPECT_TRUE(SameBgr(result.GetPalette()[i], expected[i])) << "entry " << i;
        EXPECT_TRUE(SameBgr(result.GetPalette()[16], Bgr(0, 0, 0)));
        for (size_t x = 0; x < c.indices.size(); ++x) EXPECT_EQ(result.GetBits(0)[x], c.indices[x]) << x;
    }
}

// Among entries at the same distance the search order decides: the palette is sorted by
// green (selection sort, so equal greens may change places), the walk starts in the middle
// of the pixel's green run and looks upwards before downwards.
TEST(NeuQuant, ResolvesTiesInSearchOrder) {
    struct Case {
        const char* name;
        std::vector<Colour> palette;
        Colour pixel;
        uint8_t expected;
    } cases[] = {
        {"upward first", {Bgr(0, 100, 0), Bgr(0, 110, 0)}, Bgr(0, 105, 0), 1},
        {"middle of the run", {Bgr(0, 100, 0), Bgr(0, 100, 0), Bgr(0, 100, 0), Bgr(0, 110, 0)}, Bgr(0, 100, 0), 1},
        {"middle of the last run", {Bgr(0, 100, 0), Bgr(0, 100, 0), Bgr(0, 100, 0)}, Bgr(0, 100, 0), 1},
        {"sorting moves equal greens", {Bgr(0, 110, 0), Bgr(0, 100, 0), Bgr(0, 100, 0)}, Bgr(0, 100, 0), 2},
    };
    for (const Case& c : cases) {
        const int32_t n = int32_t(c.palette.size());
        CxImage image = Picture(1, 1, [&](uint32_t, uint32_t) { return c.pixel; });
        CNeuQuant quantizer(n);
        ASSERT_TRUE(quantizer.QuantizeImage(&image, n, c.palette.data(), 1, nullptr));
        EXPECT_EQ(image.GetBits(0)[0], c.expected) << c.name;
    }
}

TEST(NeuQuant, SamplesAtThePrimeStepWithWrapping) {
    struct Case {
        uint32_t width, height;
        int32_t factor;
        size_t count;
        std::vector<int64_t> first;
    } cases[] = {
        // 10 >= 256 / 100: every pixel once; 1497 is larger than the 768 bytes.
        {16, 16, 10, 256, {0, 729, 690, 651}},
        {1, 1, 5, 1, {0}},
        // 1497 bytes are divisible by 499: step 1473.
        {499, 1, 1, 499, {0, 1473, 1449, 1425}},
        // Factor kept: 30000 / 30 samples.
        {100, 100, 10, 1000, {0, 1497, 2994}},
        // Divisible by 499 and 491: step 1461.
        {499, 491, 10, 24500, {0, 1461, 2922}},
    };
    for (const Case& c : cases) {
        CxImage image = testdata::MakeColourPicture(c.width, c.height);
        CNeuQuant quantizer(256);
        std::vector<int64_t> log;
        quantizer.RecordSamplePositions(&log);
        std::vector<Colour> palette(256);
        ASSERT_TRUE(quantizer.LearnPalette(&image, 0, nullptr, c.factor, palette.data()));
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        ASSERT_EQ(log.size(), c.count);
        EXPECT_TRUE(std::equal(c.first.begin(), c.first.end(), log.begin()));
        const int32_t length = int32_t(c.width * c.height * 3);
        for (int32_t pos : log) ASSERT_TRUE(pos >= 0 && pos < length && pos % 3 == 0) << pos;
    }
}

// Rows are padded in storage; only the width x 3 bytes of a row are pixels.
TEST(NeuQuant, NeverSamplesRowPadding) {
    CxImage image = Picture(5, 7, [](uint32_t, uint32_t) { return Bgr(10, 20, 30); });
    ASSERT_EQ(image.GetEffWidth(), 16u);
    for (uint32_t y = 0; y < 7; ++y) image.GetBits(y)[15] = 255;
    const std::vector<Colour> palette = Learn(1, image, 0, nullptr, 1);
    EXPECT_TRUE(SameBgr(palette[0], Bgr(10, 20, 30))) << Str(palette[0]);
}

// One sample moves the winning neuron exactly onto the pixel.
TEST(NeuQuant, OnePixelPictureYieldsItsColour) {
    for (const Colour c : {Bgr(0, 0, 0), Bgr(255, 255, 255), Bgr(13, 200, 77)}) {
        CxImage image = Picture(1, 1, [&](uint32_t, uint32_t) { return c; });
        const std::vector<Colour> palette = Learn(256, image, 0, nullptr, 10);
        EXPECT_TRUE(std::any_of(palette.begin(), palette.end(), [&](const Colour& e) { return SameBgr(e, c); }))
            << Str(c);

        CNeuQuant quantizer(256);
        ASSERT_TRUE(quantizer.QuantizeImage(&image, 0, nullptr, 10, nullptr));
        ASSERT_EQ(image.GetBpp(), 8u);
        EXPECT_TRUE(SameBgr(image.GetPalette()[image.GetBits(0)[0]], c)) << Str(c);
    }
}

// Above 256 neurons the grey start of the top neuron passes 255 x 16; on a black picture
// nothing moves it, and it must come out as 255, not wrap.
TEST(NeuQuant, LargeNetworkKeepsChannelsInRange) {
    CxImage image = Picture(10, 10, [](uint32_t, uint32_t) { return Bgr(0, 0, 0); });
    const std::vector<Colour> palette = Learn(1000, image, 0, nullptr, 1);
    EXPECT_TRUE(SameBgr(palette[999], Bgr(255, 255, 255))) << Str(palette[999]);
}

TEST(NeuQuant, FixedColoursFillTheLastEntriesWhateverThePicture) {
    const Colour fixed[3] = {Colour{255, 0, 255, 1}, Colour{0, 0, 0, 2}, Colour{255, 255, 255, 3}};
    const CxImage pictures[] = {
        testdata::MakeColourPicture(60, 40),
        Picture(20, 20, [](uint32_t, uint32_t) { return Bgr(0, 0, 0); }),
        Picture(20, 20, [](uint32_t, uint32_t) { return Bgr(255, 0, 255); }),
    };
    for (const CxImage& picture : pictures) {
        CxImage image = picture;
        const std::vector<Colour> palette = Learn(256, image, 3, fixed, 10);
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(SameBgr(palette[253 + i], fixed[i])) << i << ": " << Str(palette[253 + i]);
            EXPECT_EQ(palette[253 + i].reserved, 0xAB);
        }
    }
}

// Fixed colours take no part in learning: with the same learning neuron count (and so the
// same neighbourhood) the learned entries match a network without fixed colours.
TEST(NeuQuant, FixedColoursDoNotDisturbTheLearnedEntries) {
    CxImage image = testdata::MakeColourPicture(50, 30, 7);
    const std::vector<Colour> plain = Learn(16, image, 0, nullptr, 2);
    const Colour fixed[7] = {Bgr(1, 2, 3), Bgr(4, 5, 6), Bgr(7, 8, 9), Bgr(10, 11, 12),
                             Bgr(13, 14, 15), Bgr(16, 17, 18), Bgr(19, 20, 21)};
    for (int32_t f : {1, 2, 7}) {
        const std::vector<Colour> withFixed = Learn(16 + f, image, f, fixed, 2);
        for (int i = 0; i < 16; ++i) EXPECT_TRUE(SameBgr(withFixed[i], plain[i])) << "F=" << f << " entry " << i;
        for (int i = 0; i < f; ++i) EXPECT_TRUE(SameBgr(withFixed[16 + i], fixed[i])) << "F=" << f;
    }
}

TEST(NeuQuant, AllFixedMeansNoLearning) {
    std::mt19937 random(3);
    for (int32_t n : {1, 4, 256}) {
        std::vector<Colour> fixed(static_cast<size_t>(n));
        for (Colour& c : fixed) c = Bgr(uint8_t(random()), uint8_t(random()), uint8_t(random()));
        CxImage image = testdata::MakeColourPicture(30, 30);
        std::vector<int64_t> log;
        CNeuQuant quantizer(n);
        quantizer.RecordSamplePositions(&log);
        std::vector<Colour> palette(static_cast<size_t>(n));
        ASSERT_TRUE(quantizer.LearnPalette(&image, n, fixed.data(), 10, palette.data()));
        EXPECT_TRUE(log.empty());
        for (int i = 0; i < n; ++i) EXPECT_TRUE(SameBgr(palette[i], fixed[i])) << "N=" << n << " entry " << i;
    }
}

// The writer passes one buffer as fixed colours and output.
TEST(NeuQuant, FixedColoursAndOutputMayShareABuffer) {
    CxImage image = testdata::MakeColourPicture(40, 40);
    const Colour fixed[3] = {Bgr(255, 0, 255), Bgr(0, 0, 0), Bgr(255, 255, 255)};
    for (int offset : {0, 253}) {
        std::vector<Colour> buffer(256, Bgr(9, 9, 9));
        std::copy(fixed, fixed + 3, buffer.begin() + offset);
        CNeuQuant quantizer(256);
        ASSERT_TRUE(quantizer.LearnPalette(&image, 3, buffer.data() + offset, 10, buffer.data()));
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(SameBgr(buffer[253 + i], fixed[i])) << "offset " << offset << " entry " << i;
    }
}

TEST(NeuQuant, RefusesBadCallsAndChangesNothing) {
    const Colour fixed[4] = {};
    struct Case {
        const char* name;
        int32_t neurons;
        bool eightBit;
        int32_t fixedCount;
        const Colour* fixed;
        int32_t factor;
        bool quantize;  // false: LearnPalette
    } cases[] = {
        {"8-bit picture, learn", 256, true, 0, nullptr, 10, false},
        {"8-bit picture, quantize", 256, true, 0, nullptr, 10, true},
        {"more fixed than neurons", 3, false, 4, fixed, 10, false},
        {"negative fixed count", 8, false, -1, fixed, 10, false},
        {"fixed colours missing", 8, false, 2, nullptr, 10, false},
        {"too many neurons for 8 bits", 257, false, 0, nullptr, 10, true},
        {"no neurons", 0, false, 0, nullptr, 10, false},
        {"neighbourhood beyond 32 bits", CNeuQuant::kMaxNeurons + 1, false, 0, nullptr, 10, false},
        {"zero factor on a large picture", 8, false, 0, nullptr, 0, false},
        {"negative factor on a large picture", 8, false, 0, nullptr, -4, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CxImage original = c.eightBit ? testdata::MakePalettePicture(40, 30) : testdata::MakeColourPicture(40, 30);
        CxImage image = original;
        CxImage destination = testdata::MakeColourPicture(3, 2);
        CNeuQuant quantizer(c.neurons);
        std::vector<Colour> out(260, Colour{1, 2, 3, 4});
        const bool ok = c.quantize ? quantizer.QuantizeImage(&image, c.fixedCount, c.fixed, c.factor, &destination)
                                   : quantizer.LearnPalette(&image, c.fixedCount, c.fixed, c.factor, out.data());
        EXPECT_FALSE(ok);
        ASSERT_EQ(image.GetBpp(), original.GetBpp());
        ASSERT_EQ(image.GetImageSize(), original.GetImageSize());
        EXPECT_TRUE(std::equal(image.GetBits(0), image.GetBits(0) + image.GetImageSize(), original.GetBits(0)));
        EXPECT_EQ(destination.GetWidth(), 3u);
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](const Colour& e) { return SameBgr(e, Bgr(1, 2, 3)); }));
    }

    CNeuQuant quantizer(256);
    std::vector<Colour> out(256);
    CxImage empty;
    EXPECT_FALSE(quantizer.LearnPalette(nullptr, 0, nullptr, 10, out.data()));
    EXPECT_FALSE(quantizer.LearnPalette(&empty, 0, nullptr, 10, out.data()));
    EXPECT_FALSE(quantizer.QuantizeImage(nullptr, 0, nullptr, 10, nullptr));
    // A small picture replaces any factor by 1, a zero one included.
    CxImage small = testdata::MakeColourPicture(9, 9);
    EXPECT_TRUE(quantizer.LearnPalette(&small, 0, nullptr, 0, out.data()));
}

TEST(NeuQuant, QuantizesIntoTheSourceOrADestination) {
    const CxImage original = testdata::MakeColourPicture(37, 23, 5);
    CxImage learnt = original;
    const std::vector<Colour> palette = Learn(256, learnt, 0, nullptr, 10);

    for (bool intoSource : {true, false}) {
        SCOPED_TRACE(intoSource ? "into the source" : "into a destination");
        CxImage image = original;
        CxImage destination = testdata::MakePalettePicture(4, 4);
        destination.SetTransIndex(7);
        CNeuQuant quantizer(256);
        ASSERT_TRUE(quantizer.QuantizeImage(&image, 0, nullptr, 10, intoSource ? nullptr : &destination));
        const CxImage& result = intoSource ? image : destination;
        if (!intoSource) {
            ASSERT_EQ(image.GetBpp(), 24u);
            EXPECT_TRUE(std::equal(image.GetBits(0), image.GetBits(0) + image.GetImageSize(), original.GetBits(0)));
            EXPECT_EQ(destination.GetTransIndex(), -1);  // settings of the fresh picture
        }
        for (int i = 0; i < 256; ++i) EXPECT_TRUE(SameBgr(result.GetPalette()[i], palette[i])) << "entry " << i;
        ExpectNearestL1(original, result, 256);
    }
}

// A picture mapped against a fully fixed palette must land on nearest entries, whatever
// the palette: random ones, ones with duplicates and ones crowded into a few greens.
TEST(NeuQuant, MapsEveryPixelToANearestEntry) {
    std::mt19937 random(11);
    auto byte = [&] { return uint8_t(random()); };
    for (int32_t n : {1, 2, 5, 64, 255, 256}) {
        for (int kind = 0; kind < 3; ++kind) {
            std::vector<Colour> fixed(static_cast<size_t>(n));
            for (Colour& c : fixed) {
                c = Bgr(byte(), byte(), byte());
                if (kind == 1) c = Bgr(uint8_t(c.blue & 0xC0), uint8_t(c.green & 0xC0), uint8_t(c.red & 0xC0));
                if (kind == 2) c.green = uint8_t(120 + (c.green & 3));
            }
            CxImage image = Picture(37, 23, [&](uint32_t x, uint32_t y) {
                if (x == 0) return y % 2 ? Bgr(255, 255, 255) : Bgr(0, 0, 0);
                return Bgr(byte(), byte(), byte());
            });
            const CxImage original = image;
            CNeuQuant quantizer(n);
            CxImage result;
            ASSERT_TRUE(quantizer.QuantizeImage(&image, n, fixed.data(), 10, &result));
            SCOPED_TRACE("N=" + std::to_string(n) + " kind " + std::to_string(kind));
            for (int i = 0; i < n; ++i) ASSERT_TRUE(SameBgr(result.GetPalette()[i], fixed[i])) << i;
            ExpectNearestL1(original, result, n);
        }
    }
}

// Every call starts learning afresh: nothing of an earlier call leaks into the next.
TEST(NeuQuant, OneObjectServesSeveralCalls) {
    CxImage first = testdata::MakeColourPicture(64, 48, 1);
    CxImage second = testdata::MakeColourPicture(64, 48, 2);
    const std::vector<Colour> expected = Learn(256, second, 0, nullptr, 3);

    CNeuQuant quantizer(256);
    std::vector<Colour> palette(256);
    ASSERT_TRUE(quantizer.LearnPalette(&first, 0, nullptr, 3, palette.data()));
    ASSERT_TRUE(quantizer.LearnPalette(&second, 0, nullptr, 3, palette.data()));
    for (int i = 0; i < 256; ++i) EXPECT_TRUE(SameBgr(palette[i], expected[i])) << i;
}

namespace {

#ifndef _WIN32
uint64_t AddressSpaceInUse() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
    return 0;
}
#endif

}  // namespace

// The address space is capped just above what is in use, so the arrays cannot all be had.
TEST(NeuQuant, ConstructionFailsWithNotEnoughMemory) {
#ifdef _WIN32
    GTEST_SKIP() << "caps the address space with setrlimit, which Windows does not have";
#else
    struct Case {
        int32_t neurons;
        uint64_t headroom;  // enough for the network array only in the second case
    } cases[] = {{INT32_MAX, 256u << 20}, {1 << 26, (1u << 30) + (160u << 20)}};
    for (const Case& c : cases) {
        const uint64_t inUse = AddressSpaceInUse();
        ASSERT_GT(inUse, 0u);
        rlimit saved{};
        ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
        rlimit capped = saved;
        capped.rlim_cur = inUse + c.headroom;
        ASSERT_EQ(setrlimit(RLIMIT_AS, &capped), 0);
        std::string message;
        try {
            CNeuQuant quantizer(c.neurons);
        } catch (const NotEnoughMemoryError& e) {
            message = e.what();
        }
        setrlimit(RLIMIT_AS, &saved);
        EXPECT_EQ(message, "Not enough memory") << c.neurons;
    }
#endif
}
