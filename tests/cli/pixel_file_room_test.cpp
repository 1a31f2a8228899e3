// Pictures kept in files on a small temporary disk: two conversions at once, each fitting
// alone but not both, give one map and one clean refusal with the "no room on disk" reason,
// never a crash on a page of a file the disk could not hold, and never two refusals.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif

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

#endif

}  // namespace
