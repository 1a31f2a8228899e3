// Pictures kept in files on a small temporary disk: two conversions at once, each fitting
// alone but not both, give one map and one clean refusal with the "no room on disk" reason,
// never a crash on a page of a file the disk could not hold, and never two refusals. And a
// picture file that cannot be made, whichever picture it is for, fails the run with its reason.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <sstream>
#include <variant>

#include "Pictures.h"
#include "RunProgram.h"
#include "support/SmallDisk.h"
#include "support/TestData.h"

namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
TEST(PixelFileRoom, TwoRunsThatDoNotBothFitGiveOneMapAndOneRefusal) {
    GTEST_SKIP() << "needs a small disk mounted by root";
}
#else

// Two 24-bit pictures of 10 MB each in pixels; the disks below hold one of them, not two.
constexpr uint32_t kWidth = 2000, kHeight = 1700;
constexpr uint64_t kDiskBytes = uint64_t(18) << 20;

struct DiskCase {
    const char* name;
    bool ext2;  // a file system without fallocate, else a tmpfs
    int rounds;
};

class PixelFileRoom : public testing::TestWithParam<DiskCase> {};

TEST_P(PixelFileRoom, TwoRunsThatDoNotBothFitGiveOneMapAndOneRefusal) {
    const DiskCase& c = GetParam();
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small disk; not root, skipped";
    testdata::TempDir dir;
    const fs::path pixels = dir / "pixels";
    std::variant<std::monostate, testdata::SmallDisk, testdata::SmallExt2Disk> disk;
    if (c.ext2) {
        if (!disk.emplace<testdata::SmallExt2Disk>(pixels, kDiskBytes).mounted())
            GTEST_SKIP() << "cannot loop-mount an ext2 image (mkfs.ext2, mount -o loop), skipped";
    } else if (auto& tmpfs = disk.emplace<testdata::SmallDisk>(pixels, kDiskBytes); !tmpfs.mounted()) {
        GTEST_SKIP() << "cannot mount a tmpfs (" << tmpfs.error() << "), skipped";
    }
    std::vector<std::string> inputs;
    for (int seed : {3, 8}) {
        const fs::path path = dir / ("map" + std::to_string(seed) + ".bmp");
        ASSERT_TRUE(testdata::MakeColourPicture(kWidth, kHeight, seed).Save(path.string(), ImageTypeBmp));
        inputs.push_back(path.string());
    }
    testdata::PixelFileScope files(64 << 10, pixels);
    ASSERT_TRUE(testdata::SetEnvironment("ZMT2_PIXEL_FILE_THRESHOLD", "64K"));
    // Whether the two reserve at the same moment is up to the system: several rounds.
    for (int round = 0; round < c.rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        for (const char* output : {"map3.zmt2", "map8.zmt2"}) fs::remove(dir / output);
        const cli::RunResult r =
            cli::RunConv({"convert", "-q", "-j", "2", "--zoom", "none", inputs[0], inputs[1]});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(int(fs::exists(dir / "map3.zmt2")) + int(fs::exists(dir / "map8.zmt2")), 1)
            << "one of the two fits: " << r.err;
        EXPECT_TRUE(cli::Contains(r.err, "no room on disk for the picture: 10 MB needed in " + pixels.string()))
            << r.err;
        EXPECT_FALSE(cli::Contains(r.err, "signal")) << r.err;
        if (HasFailure()) break;
    }
    testdata::SetEnvironment("ZMT2_PIXEL_FILE_THRESHOLD", nullptr);
    const std::vector<std::string> leftAlone = c.ext2 ? std::vector<std::string>{"lost+found"} : std::vector<std::string>{};
    EXPECT_EQ(testdata::FolderNames(pixels), leftAlone) << "a pixel file outlived its program";
}

INSTANTIATE_TEST_SUITE_P(Disks, PixelFileRoom,
                         testing::Values(DiskCase{"WithoutFallocate", true, 3}, DiskCase{"Tmpfs", false, 12}),
                         [](const testing::TestParamInfo<DiskCase>& info) { return std::string(info.param.name); });

// Every picture of a convert (the chart, the preview, each level) in a file of its own; each
// look at the folder's room and each reservation fails in turn: the run ends with exit 1 and the
// system's reason, nothing written, or writes a whole file with its preview.
TEST(PixelFiles, EveryPictureFileThatCannotBeMadeFailsTheConvertWithItsReason) {
    const std::string strace = "/usr/bin/strace";
    testdata::TempDir dir, logs;
    const fs::path pixels = dir / "pixels";
    fs::create_directories(pixels);
    const std::string input = cli::WriteColourPicture(dir / "map.png", 300, 200).string();
    const fs::path out = dir / "map.zmt2";
    const std::string log = (logs / "trace").string();
    testdata::PixelFileScope files(1, pixels);
    ASSERT_TRUE(testdata::SetEnvironment("ZMT2_PIXEL_FILE_THRESHOLD", "1"));
    const auto traced = [&](const std::string& inject) {
        std::vector<std::string> args = {"-f", "-qq", "-o", log, "-E", "ASAN_OPTIONS=" + cli::AsanOptionsWithoutLeakCheck(),
                                         "-e", "trace=statfs,fallocate"};
        if (!inject.empty()) args.insert(args.end(), {"-e", inject});
        args.insert(args.end(), {ZMT2CONV_PATH, "convert", "-q", "--threads", "1", "--preview", "128x128", input});
        return cli::Process(args, "", strace).Finish();
    };
    if (!fs::exists(strace) || traced("").status != 0) {
        testdata::SetEnvironment("ZMT2_PIXEL_FILE_THRESHOLD", nullptr);
        GTEST_SKIP() << "strace cannot trace here; not checked";
    }
    const std::vector<uint8_t> trace = testdata::ReadFile(log);
    std::istringstream lines(std::string(trace.begin(), trace.end()));
    int looks = 0, reservations = 0;
    for (std::string line; std::getline(lines, line);) {
        looks += cli::Contains(line, "statfs(\"" + pixels.string() + "\"");
        reservations += cli::Contains(line, "fallocate(");
    }
    EXPECT_GE(reservations, 4) << "the chart, the preview and two levels at least";
    for (const auto& [call, count] : {std::pair<std::string, int>{"statfs", looks}, {"fallocate", reservations}}) {
        for (int when = 1; when <= count; ++when) {
            SCOPED_TRACE(call + " " + std::to_string(when) + " of " + std::to_string(count));
            fs::remove(out);
            fs::remove(dir / "map.zmt2.bak");
            const cli::RunResult r = traced("inject=" + call + ":error=EIO:when=" + std::to_string(when));
            if (r.status == 0) {
                const cli::RunResult info = cli::RunConv({"info", "--verify", out.string()});
                EXPECT_EQ(info.status, 0) << info.out << info.err;
                EXPECT_FALSE(cli::Contains(info.out, "preview none stored")) << info.out;
                continue;
            }
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_TRUE(cli::Contains(r.err, "Input/output error")) << r.err;
            EXPECT_FALSE(fs::exists(out));
        }
    }
    testdata::SetEnvironment("ZMT2_PIXEL_FILE_THRESHOLD", nullptr);
    EXPECT_EQ(testdata::FolderNames(pixels), std::vector<std::string>{}) << "a pixel file outlived its program";
}

#endif

}  // namespace
