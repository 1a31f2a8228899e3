// CxImage::Save writes the file while it encodes: the file must hold exactly what Encode
// makes, and a picture that cannot be saved leaves no file behind and says why.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>

#include <csignal>
#endif

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "imagekit/CxImage.h"
#include "imagekit/NativeFile.h"
#include "support/TestData.h"

namespace {

namespace fs = std::filesystem;

// 1- and 4-bit pictures, whose rows end in a partly used byte.
CxImage FewColours(uint32_t bpp, uint32_t width, uint32_t height) {
    CxImage image;
    image.Create(width, height, bpp);
    for (uint32_t i = 0; i < image.GetNumColors(); ++i) image.SetPaletteColor(uint8_t(i), uint8_t(i * 40), 90, uint8_t(255 - i));
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) image.SetPixelIndex(x, y, uint8_t((x * y + x) % image.GetNumColors()));
    return image;
}

struct SaveCase {
    const char* name;
    int type;
    CxImage image;
};

// Pictures large enough that every encoder hands over many pieces (JPEG's 64 KB chunks,
// several TIFF strips and PNG data chunks, GIF sub-blocks), and the odd layouts of each format.
std::vector<SaveCase> Cases() {
    std::vector<SaveCase> cases;
    cases.push_back({"gif, 8 bits with a transparent colour", ImageTypeGif, testdata::MakePalettePicture(300, 200)});
    cases.back().image.SetTransIndex(9);
    cases.push_back({"gif, 4 bits", ImageTypeGif, FewColours(4, 7, 5)});
    cases.push_back({"bmp, 24 bits", ImageTypeBmp, testdata::MakeColourPicture(301, 200)});
    cases.push_back({"bmp, 1 bit", ImageTypeBmp, FewColours(1, 13, 9)});
    cases.push_back({"png, 24 bits", ImageTypePng, testdata::MakeColourPicture(400, 300)});
    cases.push_back({"png, 8 bits with a transparent colour", ImageTypePng, testdata::MakePalettePicture(200, 150)});
    cases.back().image.SetTransIndex(3);
    cases.push_back({"jpeg, 24 bits", ImageTypeJpeg, testdata::MakeColourPicture(640, 480)});
    cases.back().image.SetJpegQuality(100);
    cases.push_back({"tiff, 24 bits", ImageTypeTiff, testdata::MakeColourPicture(300, 400)});
    cases.push_back({"tiff, 8 bits", ImageTypeTiff, testdata::MakePalettePicture(300, 400)});
    return cases;
}

std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(Utf8FromPath(entry.path().filename()));
    return names;
}

TEST(Save, FileHoldsExactlyWhatEncodeMakes) {
    testdata::TempDir dir;
    for (SaveCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.image.IsValid());
        std::vector<uint8_t> encoded;
        ASSERT_TRUE(c.image.Encode(encoded, c.type));
        // A name that is not ASCII, which Windows only opens by its wide form.
        const fs::path path = dir.path() / PathFromUtf8("carte \xC3\xA9t\xC3\xA9");
        const Status saved = c.image.Save(Utf8FromPath(path), c.type);
        ASSERT_TRUE(saved) << saved.Message();
        EXPECT_EQ(testdata::ReadFile(path), encoded);
        // An existing file is replaced, not added to.
        ASSERT_TRUE(c.image.Save(Utf8FromPath(path), c.type));
        EXPECT_EQ(testdata::ReadFile(path), encoded);
        EXPECT_EQ(Names(dir.path()).size(), 1u);
        fs::remove(path);
    }
}

// A picture the format cannot take is refused before the file is touched: a file of that name
// stays as it was.
TEST(Save, RefusedPictureLeavesAnExistingFileAlone) {
    testdata::TempDir dir;
    const std::vector<uint8_t> previous = {'o', 'l', 'd'};
    const struct {
        const char* name;
        int type;
        CxImage image;
        const char* reason;
    } cases[] = {
        {"24 bits as gif", ImageTypeGif, testdata::MakeColourPicture(8, 8), "the picture cannot be encoded in this format"},
        {"colour palette as jpeg", ImageTypeJpeg, testdata::MakePalettePicture(8, 8),
         "the picture cannot be encoded in this format"},
        {"no encoder for icons", ImageTypeIco, testdata::MakePalettePicture(8, 8),
         "the picture cannot be encoded in this format"},
        {"empty picture", ImageTypePng, CxImage(), "no picture"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testdata::WriteFile(dir / "picture", previous);
        const Status saved = c.image.Save(Utf8FromPath(dir / "picture"), c.type);
        EXPECT_FALSE(saved);
        EXPECT_EQ(saved.Message(), c.reason);
        EXPECT_EQ(testdata::ReadFile(dir / "picture"), previous);
    }
}

TEST(Save, FolderThatDoesNotExistIsNamedAsTheReason) {
    testdata::TempDir dir;
    const CxImage image = testdata::MakePalettePicture(20, 20);
    for (int type : {ImageTypeGif, ImageTypeBmp, ImageTypePng, ImageTypeTiff}) {
        SCOPED_TRACE(type);
        const Status saved = image.Save(Utf8FromPath(dir / "missing" / "picture"), type);
        EXPECT_FALSE(saved);
        EXPECT_EQ(saved.Message(), std::strerror(ENOENT));
        EXPECT_TRUE(Names(dir.path()).empty());
    }
}

#ifndef _WIN32
// Files may grow to no more than `bytes` while the object lives: writes beyond fail with
// EFBIG (the signal the system would send first is ignored), as on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        m_set = ::getrlimit(RLIMIT_FSIZE, &m_previous) == 0;
        rlimit limit = m_previous;
        limit.rlim_cur = bytes;
        m_set = m_set && ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit() {
        if (m_set) ::setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_previousHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool set() const { return m_set; }

private:
    rlimit m_previous{};
    bool m_set = false;
    void (*m_previousHandler)(int) = nullptr;
};

// A write that fails part way (here the file may not grow past 8 KB) removes what was written.
TEST(Save, FailedWriteRemovesThePartialFileAndSaysWhy) {
    testdata::TempDir dir;
    int tried = 0;
    for (SaveCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> encoded;
        ASSERT_TRUE(c.image.Encode(encoded, c.type));
        if (encoded.size() <= 8192) continue;  // fits: nothing fails
        ++tried;
        Status saved;
        {
            FileSizeLimit limit(8192);
            ASSERT_TRUE(limit.set());
            saved = c.image.Save(Utf8FromPath(dir / "picture"), c.type);
        }
        EXPECT_FALSE(saved);
        EXPECT_EQ(saved.Message(), std::strerror(EFBIG));
        EXPECT_TRUE(Names(dir.path()).empty());
    }
    EXPECT_EQ(tried, 7);
}
#endif

}  // namespace
