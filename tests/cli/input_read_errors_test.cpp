// A read, a seek or a look at the input that fails, at every point of reading every kind of input: the
// program ends with exit status 1 and the system's reason, never by a signal; where the C
// library retries the call itself, the output is the one an undisturbed run writes. The errors
// are injected by strace into the calls on the input file alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Pictures.h"
#include "RunProgram.h"
#include "imagekit/CxImage.h"
#include "support/ChartBytes.h"
#include "support/CraftedCharts.h"
#include "support/MjpBytes.h"
#include "support/Ozf2Bytes.h"
#include "support/TestData.h"

namespace {

namespace fs = std::filesystem;
using cli::Contains;

#ifndef _WIN32
constexpr const char* kStrace = "/usr/bin/strace";

std::vector<uint8_t> Encoded(const CxImage& image, int type) {
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(image.Encode(bytes, type));
    return bytes;
}

// An icon of one entry holding a PNG picture.
std::vector<uint8_t> PngIcon(const CxImage& image) {
    const std::vector<uint8_t> png = Encoded(image, ImageTypePng);
    std::vector<uint8_t> ico = {0, 0, 1, 0, 1, 0, uint8_t(image.GetWidth()), uint8_t(image.GetHeight()), 0, 0, 1, 0, 32, 0};
    ozf2bytes::Put32(ico, uint32_t(png.size()));
    ozf2bytes::Put32(ico, 22);
    ico.insert(ico.end(), png.begin(), png.end());
    return ico;
}

// A chart larger than the reader's window of the file, so that its index and its rows take
// reads of their own: runs of one pixel.
std::vector<uint8_t> LargeChart() {
    constexpr int kWidth = 600, kHeight = 700;
    std::vector<std::vector<uint8_t>> rows;
    for (int y = 0; y < kHeight; ++y) {
        std::vector<chartbytes::RunSpec> runs;
        for (int x = 0; x < kWidth; ++x) runs.push_back({1 + (x + y) % 3, 1});
        rows.push_back(chartbytes::Row(y + 1, runs, 4));
    }
    return chartbytes::BuildChart("VER/3.0\nBSB/NA=Test,RA=600,700\nIFM/4\nRGB/1,10,20,30\nRGB/2,40,50,60\nRGB/3,70,80,90\n",
                                  4, rows);
}

struct Input {
    std::string name;
    std::vector<uint8_t> bytes;  // empty: made by converting the PNG input
};

std::vector<Input> Inputs() {
    const CxImage colour = testdata::MakeColourPicture(70, 50);
    const CxImage palette = testdata::MakePalettePicture(70, 50);
    std::vector<Input> inputs = {
        {"chart.kap", crafted::SmallChart()},
        {"large chart.kap", LargeChart()},
        {"map.ozf2", ozf2bytes::BuildOzf2(100, 70, 2, 2, ozf2bytes::Tiles(4))},
        {"mosaic.mjp", mjpbytes::BuildMjp(140, 50, {{0, 0, Encoded(colour, ImageTypePng)}, {70, 0, Encoded(palette, ImageTypeGif)}})},
        {"picture.gif", Encoded(palette, ImageTypeGif)},
        {"picture.jpeg", Encoded(colour, ImageTypeJpeg)},
        {"picture.png", Encoded(colour, ImageTypePng)},
        {"picture.bmp", Encoded(colour, ImageTypeBmp)},
        {"picture.tiff", Encoded(colour, ImageTypeTiff)},
        {"picture.ico", PngIcon(palette)},
        {"tiles.zmt2", {}},
    };
    return inputs;
}

// zmt2conv under strace, tracing only the calls on `input`; log: where strace writes them.
cli::RunResult Traced(const std::string& input, const std::string& log, const std::string& inject,
                      const std::vector<std::string>& args) {
    std::vector<std::string> all = {"-f", "-qq", "-P", input, "-o", log, "-E",
                                    "ASAN_OPTIONS=" + cli::AsanOptionsWithoutLeakCheck()};
    if (!inject.empty()) all.insert(all.end(), {"-e", "inject=" + inject});
    all.push_back(ZMT2CONV_PATH);
    all.insert(all.end(), args.begin(), args.end());
    return cli::Process(all, "", kStrace).Finish();
}

// How many calls of the given name the log holds.
int Calls(const fs::path& log, const std::string& call) {
    const std::vector<uint8_t> bytes = testdata::ReadFile(log);
    const std::string text(bytes.begin(), bytes.end());
    int count = 0;
    for (size_t at = 0; (at = text.find(call + "(", at)) != std::string::npos; ++at)
        count += at == 0 || text[at - 1] == '\n' || text[at - 1] == ' ';
    return count;
}

TEST(InputReadErrors, EveryFailedReadSeekOrLookOfEveryInputEndsWithItsReason) {
    if (!fs::exists(kStrace)) GTEST_SKIP() << "strace is not installed";
    testdata::TempDir dir;
    for (const Input& input : Inputs()) {
        SCOPED_TRACE(input.name);
        const std::string path = (dir / input.name).string();
        if (input.bytes.empty()) {
            testdata::WriteFile(dir / "tiles.png", Encoded(testdata::MakeColourPicture(300, 200), ImageTypePng));
            ASSERT_EQ(cli::RunConv({"convert", "-q", "--tile", "64x64", "-o", path, (dir / "tiles.png").string()}).status, 0);
        } else {
            testdata::WriteFile(path, input.bytes);
        }
        const std::string output = (dir / "out.bmp").string();
        const std::vector<std::string> args = {"export", "-q", "--format", "bmp", "-o", output, path};
        const std::string log = (dir / "calls.txt").string();
        const cli::RunResult undisturbed = Traced(path, log, "", args);
        ASSERT_EQ(undisturbed.status, 0) << undisturbed.err;
        const std::vector<uint8_t> expected = testdata::ReadFile(output);
        int failed = 0;
        for (const char* call : {"read", "pread64", "lseek", "newfstatat", "fstat", "statx"}) {
            const int calls = Calls(log, call);
            for (int n = 1; n <= calls; ++n) {
                SCOPED_TRACE(std::string(call) + " " + std::to_string(n) + " of " + std::to_string(calls));
                fs::remove(output);
                const std::string inject = std::string(call) + ":error=EIO:when=" + std::to_string(n);
                const cli::RunResult r = Traced(path, (dir / "injected.txt").string(), inject, args);
                if (r.status == 0) {
                    EXPECT_EQ(testdata::ReadFile(output), expected);
                    continue;
                }
                ++failed;
                EXPECT_EQ(r.status, 1) << r.err;
                EXPECT_TRUE(Contains(r.err, "Input/output error")) << r.err;
                EXPECT_FALSE(fs::exists(output));
            }
        }
        // The injection reached the reading: at least one failed call was not retried.
        EXPECT_GT(failed, 0);
    }
}
#endif

}  // namespace
