// Where pictures keep their pixels: the heap below the threshold, a temporary file mapped into
// memory from it on; the file has no name anyone can find, and a picture that cannot have one
// is refused with the reason.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "imagekit/CxImage.h"
#include "imagekit/PixelStorage.h"
#include "support/TestData.h"

namespace {

size_t EntriesIn(const std::filesystem::path& folder) {
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++n;
    return n;
}

TEST(PixelStorage, PicturesFromTheThresholdOnKeepTheirPixelsInAFile) {
    struct Case {
        uint32_t width, height, bpp;
        bool inFile;
    } const cases[] = {
        {4, 1023, 8, false}, {4, 1024, 8, true}, {1, 1024, 24, true}, {32, 1023, 1, false}, {31, 1024, 1, true},
    };
    testdata::TempDir dir;
    testdata::PixelFileScope files(4096, dir.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " x " + std::to_string(c.bpp));
        CxImage image;
        ASSERT_TRUE(image.Create(c.width, c.height, c.bpp));
        EXPECT_EQ(image.PixelsInFile(), c.inFile);
        // Starts cleared, holds what is written, and keeps where it lives through a copy.
        const size_t rowBytes = image.GetEffWidth();
        for (uint32_t y = 0; y < c.height; ++y) {
            const uint8_t* row = image.GetBits(y);
            for (size_t x = 0; x < rowBytes; ++x) ASSERT_EQ(row[x], 0);
            std::memset(image.GetBits(y), int(y * 7 + 1), rowBytes);
        }
        const CxImage copy(image);
        EXPECT_EQ(copy.PixelsInFile(), c.inFile);
        ASSERT_EQ(copy.GetImageSize(), image.GetImageSize());
        EXPECT_EQ(std::memcmp(copy.GetBits(0), image.GetBits(0), size_t(image.GetImageSize())), 0);
        CxImage moved;
        moved.Transfer(image);
        EXPECT_EQ(moved.PixelsInFile(), c.inFile);
        EXPECT_EQ(moved.GetBits(c.height - 1)[0], uint8_t((c.height - 1) * 7 + 1));
#ifndef _WIN32
        EXPECT_EQ(EntriesIn(dir.path()), 0u) << "the file has a name in the folder";
#endif
    }
    // On Windows the files keep their names until closed, and go when their pictures do.
    EXPECT_EQ(EntriesIn(dir.path()), 0u) << "a file outlived its picture";
}

TEST(PixelStorage, APictureTheDiskCannotHoldIsRefusedWithTheReason) {
    testdata::TempDir dir;
    testdata::PixelFileScope files(4096, dir.path());
    struct Case {
        uint32_t height;
        std::string message;  // how it starts
    } const cases[] = {
        {1u << 20, "no room on disk for the picture: 12884901888 MB needed in " + dir.path().string()},
        {UINT32_MAX, "no room on disk for the picture"},  // more bytes than 64 bits count
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.height);
        CxImage image = testdata::MakePalettePicture(3, 2);
        const Status status = image.Create(UINT32_MAX, c.height, 24);
        EXPECT_EQ(status.reason(), Reason::NoRoomOnDisk);
        EXPECT_EQ(status.Message().rfind(c.message, 0), 0u) << status.Message();
        EXPECT_FALSE(image.IsValid());
        EXPECT_EQ(EntriesIn(dir.path()), 0u);
    }
}

TEST(PixelStorage, AFolderWhereTheFileCannotBeMadeIsNamed) {
    testdata::TempDir dir;
    const auto missing = dir / "missing";
    testdata::PixelFileScope files(4096, missing);
    CxImage image;
    const Status status = image.Create(4, 1024, 8);
    EXPECT_EQ(status.reason(), Reason::NoPictureFile);
    EXPECT_NE(status.Message().find(missing.string()), std::string::npos) << status.Message();
    EXPECT_FALSE(image.IsValid());
    // Below the threshold the folder does not matter.
    EXPECT_TRUE(image.Create(4, 1023, 8));
}

TEST(PixelStorage, ByteCountsAreReadWithTheirUnit) {
    struct Case {
        const char* text;
        bool valid;
        uint64_t bytes;
    } const cases[] = {
        {"4096", true, 4096},          {"64k", true, 64 << 10},  {"300M", true, uint64_t(300) << 20},
        {"2G", true, uint64_t(2) << 30}, {"0", true, 0},          {"", false, 0},
        {"12x", false, 0},             {"-1", false, 0},          {" 5", false, 0},
        {"5 M", false, 0},             {"17179869184G", false, 0}, {nullptr, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        uint64_t bytes = 12345;
        EXPECT_EQ(ParseByteCount(c.text, bytes), c.valid);
        EXPECT_EQ(bytes, c.valid ? c.bytes : 12345u);
    }
}

}  // namespace
