// Every failure a user meets names its real cause: the pixel budget, the program's memory bound,
// or memory that ran out, whichever reader or step it happened in.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "imagekit/CxImage.h"
#include "readers/ImageLoader.h"
#include "support/TestData.h"
#include "support/TileFormats.h"
#include "tilemap/TileMapWriter.h"

namespace {

// A real JPEG file whose frame header says width x height: the pixels are not there, but the
// size is read before any of them.
std::vector<uint8_t> JpegDeclaring(uint16_t width, uint16_t height) {
    std::vector<uint8_t> jpeg;
    EXPECT_TRUE(testdata::MakeColourPicture(16, 16).Encode(jpeg, ImageTypeJpeg));
    for (size_t i = 2; i + 8 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
            jpeg[i + 5] = uint8_t(height >> 8);
            jpeg[i + 6] = uint8_t(height);
            jpeg[i + 7] = uint8_t(width >> 8);
            jpeg[i + 8] = uint8_t(width);
            return jpeg;
        }
    }
    ADD_FAILURE() << "no frame header";
    return jpeg;
}

// A BMP file header and info header declaring width x height at 24 bits, with no pixels.
std::vector<uint8_t> BmpDeclaring(uint32_t width, uint32_t height) {
    std::vector<uint8_t> bmp(54, 0);
    auto put = [&](size_t at, uint32_t v) {
        for (int k = 0; k < 4; ++k) bmp[at + k] = uint8_t(v >> (8 * k));
    };
    bmp[0] = 'B';
    bmp[1] = 'M';
    put(2, 54);
    put(10, 54);
    put(14, 40);
    put(18, width);
    put(22, height);
    bmp[26] = 1;
    bmp[28] = 24;
    return bmp;
}

TEST(FailureReasons, DeclaredSizesNameTheBoundTheyPass) {
    const struct {
        const char* name;
        const char* file;
        std::vector<uint8_t> bytes;
        const char* reason;
    } cases[] = {
        {"jpeg 65500 x 65500", "big.jpg", JpegDeclaring(65500, 65500),
         "65500 x 65500 pixels is over the pixel budget of 1073741824 (--max-pixels)"},
        {"bmp 46340 x 46340", "big.bmp", BmpDeclaring(46340, 46340),
         "46340 x 46340 pixels is over the pixel budget of 1073741824 (--max-pixels)"},
        {"bmp named .png", "big.png", BmpDeclaring(46340, 46340),
         "46340 x 46340 pixels is over the pixel budget of 1073741824 (--max-pixels)"},
    };
    testdata::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testdata::WriteFile(dir / c.file, c.bytes);
        CxImage image;
        const Status loaded = LoadImageFile((dir / c.file).string(), image, nullptr);
        EXPECT_EQ(loaded.Message(), c.reason);
        EXPECT_FALSE(image.IsValid());
    }
}

#if defined(__SANITIZE_ADDRESS__)
#define ZMT2_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZMT2_UNDER_ASAN 1
#endif
#endif

// Runs work in a child process whose address space may grow by only `headroom` bytes more;
// the child's exit status is work's (0 for the expected reason).
[[maybe_unused]] int UnderMemoryLimit(uint64_t headroom, const std::function<int()>& prepare, const std::function<int()>& work) {
#if defined(_WIN32) || defined(ZMT2_UNDER_ASAN)
    (void)headroom, (void)prepare, (void)work;
    return -1;
#else
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        if (const int prepared = prepare()) ::_exit(prepared);
        // The address space in use now, from the kernel's own count.
        uint64_t pages = 0;
        if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(statm, "%lu", reinterpret_cast<unsigned long*>(&pages)) != 1) pages = 0;
            std::fclose(statm);
        }
        if (pages == 0) ::_exit(90);
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = pages * uint64_t(::sysconf(_SC_PAGESIZE)) + headroom;
        if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(91);
        ::_exit(work());
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -2;
    return WEXITSTATUS(status);
#endif
}

// With too little memory, a chart's load and a conversion's write say so, not that the file is
// no chart or that a tile could not be encoded.
TEST(FailureReasons, MemoryThatRunsOutIsNamed) {
#if defined(_WIN32) || defined(ZMT2_UNDER_ASAN)
    GTEST_SKIP() << "limits a forked child's address space, which needs fork and no sanitizer's reserve";
#else
    const std::string chart = testdata::Path("NZ61401.KAP").string();
    // The chart's 73 MB picture does not fit in 16 MB more.
    const int load = UnderMemoryLimit(
        16u << 20, [] { return 0; },
        [&] {
            CxImage image;
            const Status loaded = LoadImageFile(chart, image, nullptr);
            return loaded.reason() == Reason::NoMemory && loaded.Message() == "Not enough memory" ? 0 : 1;
        });
    EXPECT_EQ(load, 0) << "1: another reason";

    // A 24-bit picture of 36 MB whose preview and reduced levels need more than the 1 MB left.
    CxImage picture;
    testdata::TempDir dir;
    const int write = UnderMemoryLimit(
        1u << 20,
        [&] {
            picture = testdata::MakeColourPicture(4000, 3000);
            return picture.IsValid() ? 0 : 2;
        },
        [&] {
            EncodingOptions options;
            options.EncoderCode = EncoderJpeg;
            CTileMapWriter writer(options, nullptr);
            const Outcome written = writer.Write(picture, (dir / "map.zmt2").string());
            return written.failed() && written.failure().reason() == Reason::NoMemory ? 0 : 1;
        });
    EXPECT_EQ(write, 0) << "1: another reason, 2: no picture to start with";
#endif
}

}  // namespace
