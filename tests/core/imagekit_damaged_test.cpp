// JPEG and PNG files damaged where other readers still give the picture: the picture is given as
// they give it, and the damage named in a warning through the loader.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/wait.h>
#endif

#include "imagekit/ByteSource.h"
#include "imagekit/Codecs.h"
#include "imagekit/CxImage.h"
#include "readers/ImageLoader.h"
#include "support/TestData.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Loaded {
    bool ok = false;
    std::string message;
    ReaderWarnings warnings;
    CxImage image;
};

Loaded LoadFile(const std::filesystem::path& path) {
    Loaded loaded;
    // The arguments ask for the whole picture, not the preview, and hand over the list that
    // receives the reader's warnings.
    const Status status = LoadImageFile(path.string(), loaded.image, nullptr, false, {}, &loaded.warnings);
    loaded.ok = status.ok();
    loaded.message = status.Message();
    return loaded;
}

Bytes Encoded(const CxImage& image, int type) {
    Bytes out;
    EXPECT_TRUE(image.Encode(out, type));
    return out;
}

// ---- JPEG against djpeg ----

struct Djpeg {
    // Stays false until a picture of the promised size has been read back, so a missing program or
    // a short output cannot pass for a result.
    bool ran = false;
    uint32_t width = 0, height = 0;
    Bytes rgb;                   // top row first
    std::string firstWarning;    // libjpeg's words
};

// Runs the command line tool, with its messages sent to a file beside the output, then reads both
// back. The checks on the exit code and on the PPM header return early with ran still false.
Djpeg RunDjpeg(const std::filesystem::path& jpeg, const std::filesystem::path& ppm) {
    Djpeg result;
    const std::string errors = ppm.string() + ".err";
    const std::string command = "djpeg -ppm -outfile '" + ppm.string() + "' '" + jpeg.string() + "' 2>'" + errors + "'";
    const int status = std::system(command.c_str());
#ifdef _WIN32
    const int code = status;
#else
    // On POSIX systems std::system gives a wait status from which the exit code has to be taken; a
    // process ended by a signal counts as -1.
    const int code = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
    // 2: the picture was written, with warnings.
    if (code != 0 && code != 2) return result;
    std::ifstream text(errors);
    std::string line;
    // The tool puts its name before the message. Dropping the 7 characters of "djpeg: " leaves the
    // library's own text, which the loader's warning is compared with.
    if (std::getline(text, line)) result.firstWarning = line.rfind("djpeg: ", 0) == 0 ? line.substr(7) : line;
    std::ifstream in(ppm, std::ios::binary);
    std::string magic;
    int maxValue = 0;
    in >> magic >> result.width >> result.height >> maxValue;
    // One white-space byte stands between the header and the samples. Left in the stream, it would
    // shift every sample by one.
    in.get();
    if (magic != "P6" || maxValue != 255) return result;
    result.rgb.assign(std::istreambuf_iterator<char>(in), {});
    result.ran = result.rgb.size() == size_t(result.width) * result.height * 3;
    return result;
}

// Counts the pixels that differ in any channel. Both pictures must have the same size and the
// image 24 bits, which the damaged cases assert before the call.
size_t PixelsUnlikeDjpeg(const CxImage& image, const Djpeg& djpeg) {
    size_t wrong = 0;
    for (uint32_t y = 0; y < djpeg.height; ++y) {
        // The image keeps its bottom row first and its bytes as blue, green, red, while the PPM
        // runs from the top as red, green, blue. Both orders are turned here.
        const uint8_t* row = image.GetBits(image.GetHeight() - 1 - y);
        for (uint32_t x = 0; x < djpeg.width; ++x) {
            const uint8_t* p = djpeg.rgb.data() + (size_t(y) * djpeg.width + x) * 3;
            wrong += row[3 * x] != p[2] || row[3 * x + 1] != p[1] || row[3 * x + 2] != p[0];
        }
    }
    return wrong;
}

// The picture written progressively by cjpeg (its scans refine the whole picture, kept by libjpeg
// as coefficients); empty when cjpeg is not installed.
Bytes Progressive(const CxImage& picture, const testdata::TempDir& dir) {
    if (std::system("command -v cjpeg >/dev/null 2>&1") != 0) return {};
    // A PPM is a short text header followed by red, green, blue bytes from the top row. The inner
    // loop counts down from 2 to 0 to turn the stored blue, green, red round.
    std::string ppm = "P6\n" + std::to_string(picture.GetWidth()) + " " + std::to_string(picture.GetHeight()) + "\n255\n";
    for (uint32_t y = 0; y < picture.GetHeight(); ++y) {
        const uint8_t* row = picture.GetBits(picture.GetHeight() - 1 - y);
        for (uint32_t x = 0; x < picture.GetWidth(); ++x)
            for (int i = 2; i >= 0; --i) ppm.push_back(char(row[3 * x + size_t(i)]));
    }
    testdata::WriteFile(dir / "source.ppm", Bytes(ppm.begin(), ppm.end()));
    const std::string command = "cjpeg -progressive -outfile '" + (dir / "progressive.jpg").string() + "' '" +
                                (dir / "source.ppm").string() + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0) return {};
    return testdata::ReadFile(dir / "progressive.jpg");
}

TEST(DamagedJpeg, GivesWhatDjpegGivesWithAWarning) {
    if (std::system("command -v djpeg >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "djpeg not installed (package libjpeg-turbo-progs): cross-check skipped";
    testdata::TempDir dir;
    const CxImage picture = testdata::MakeColourPicture(120, 90, 3);
    const Bytes whole = Encoded(picture, ImageTypeJpeg);
    // The damage is placed by distance from the end, up to 60 bytes, and by fractions of the
    // length. A file this long keeps those places in the compressed data and clear of the headers.
    ASSERT_GT(whole.size(), 1000u);
    const Bytes progressive = Progressive(picture, dir);
    const size_t n = whole.size();
    auto cut = [&](size_t length) { return Bytes(whole.begin(), whole.begin() + long(length)); };
    // A run of 1 bits is no Huffman code; 0xFF is stuffed with 0x00 in the data.
    auto badCode = [&](size_t from) {
        Bytes b = whole;
        // Four pairs become 32 one bits once the stuffing is removed, longer than the 16 bits a
        // JPEG code can have, so the decoder must meet them wherever the previous code ended.
        for (size_t i = from; i < from + 8; i += 2) b[i] = 0xFF, b[i + 1] = 0x00;
        return b;
    };
    struct Case {
        const char* name;
        Bytes file;
    };
    // Cutting two bytes removes exactly the end marker; all the compressed data is still there.
    std::vector<Case> cases = {
        {"cut at half", cut(n / 2)},
        {"cut at 80 %", cut(n * 4 / 5)},
        {"no end marker", cut(n - 2)},
        {"a bad code near the end", badCode(n - 60)},
    };
    if (!progressive.empty()) {
        cases.push_back({"progressive, cut at half", Bytes(progressive.begin(), progressive.begin() + long(progressive.size() / 2))});
        cases.push_back({"progressive, no end marker", Bytes(progressive.begin(), progressive.end() - 2)});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testdata::WriteFile(dir / "photo.jpg", c.file);
        const Djpeg djpeg = RunDjpeg(dir / "photo.jpg", dir / "photo.ppm");
        ASSERT_TRUE(djpeg.ran);
        // A case in which the reference finds nothing wrong would not test the warning, so it
        // fails here.
        ASSERT_FALSE(djpeg.firstWarning.empty()) << "djpeg found no damage";
        const Loaded loaded = LoadFile(dir / "photo.jpg");
        ASSERT_TRUE(loaded.ok) << loaded.message;
        ASSERT_EQ(loaded.image.GetWidth(), djpeg.width);
        ASSERT_EQ(loaded.image.GetHeight(), djpeg.height);
        EXPECT_EQ(PixelsUnlikeDjpeg(loaded.image, djpeg), 0u);
        ASSERT_EQ(loaded.warnings.size(), 1u);
        // rfind with position 0 asks whether the warning begins with the library's words; text may
        // follow them.
        EXPECT_EQ(loaded.warnings[0].rfind("JPEG: " + djpeg.firstWarning, 0), 0u) << loaded.warnings[0];
    }
    // The whole file: no warning from either.
    testdata::WriteFile(dir / "photo.jpg", whole);
    const Djpeg djpeg = RunDjpeg(dir / "photo.jpg", dir / "photo.ppm");
    const Loaded loaded = LoadFile(dir / "photo.jpg");
    EXPECT_EQ(djpeg.firstWarning, "");
    EXPECT_EQ(loaded.warnings, ReaderWarnings{});
    EXPECT_EQ(PixelsUnlikeDjpeg(loaded.image, djpeg), 0u);
}

// ---- PNG ----

Bytes Chunk(const char* type, const std::string& data) {
    // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC. The text chunk used
    // below has 24 bytes of data and so takes 36.
    Bytes chunk(4 + 4 + data.size() + 4);
    const uint32_t length = uint32_t(data.size());
    for (int i = 0; i < 4; ++i) chunk[i] = uint8_t(length >> (24 - 8 * i));
    std::copy(type, type + 4, chunk.begin() + 4);
    std::copy(data.begin(), data.end(), chunk.begin() + 8);
    // The CRC covers the type and the data but not the length, hence the start at byte 4.
    const uint32_t crc = uint32_t(crc32(0, chunk.data() + 4, uInt(4 + data.size())));
    for (int i = 0; i < 4; ++i) chunk[8 + data.size() + size_t(i)] = uint8_t(crc >> (24 - 8 * i));
    return chunk;
}

size_t EndChunk(const Bytes& png) {
    static const uint8_t kEnd[4] = {'I', 'E', 'N', 'D'};
    // The search finds the type, and the chunk begins four bytes earlier with its length.
    return size_t(std::search(png.begin(), png.end(), kEnd, kEnd + 4) - png.begin()) - 4;
}

TEST(DamagedPng, AFileEndingAfterEveryRowGivesThePicture) {
    const CxImage picture = testdata::MakeColourPicture(70, 40, 5);
    const Bytes whole = Encoded(picture, ImageTypePng);
    const size_t end = EndChunk(whole);
    // A text chunk after the picture's data, as many writers put one there.
    Bytes withText(whole.begin(), whole.begin() + long(end));
    const Bytes text = Chunk("tEXt", std::string("Comment") + '\0' + "after the pixels");
    withText.insert(withText.end(), text.begin(), text.end());
    withText.insert(withText.end(), whole.begin() + long(end), whole.end());
    Bytes badEndCrc = whole;
    // The last byte of the file belongs to the end chunk's CRC, so one flipped bit damages that
    // chunk and no pixel.
    badEndCrc.back() ^= 0x01;

    const std::string kCut = "PNG: truncated after the picture's data; every row was read";
    // The cut inside the text chunk leaves its length, its type and 4 bytes of data. The last case
    // goes 30 bytes back from the end chunk, which takes the CRC of the pixel data and 26 bytes of
    // the stream, so rows are missing and the file is refused.
    const struct {
        const char* name;
        Bytes file;
        bool given;
        std::string warning;
    } cases[] = {
        {"inside the end chunk", Bytes(whole.begin(), whole.end() - 2), true, kCut},
        {"right after the data", Bytes(whole.begin(), whole.begin() + long(end)), true, kCut},
        {"inside a text chunk", Bytes(withText.begin(), withText.begin() + long(end) + 12), true, kCut},
        {"end chunk damaged", badEndCrc, true, "PNG: IEND: CRC error after the picture's data; every row was read"},
        {"inside the data", Bytes(whole.begin(), whole.begin() + long(end) - 30), false, ""},
    };
    testdata::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testdata::WriteFile(dir / "picture.png", c.file);
        const Loaded loaded = LoadFile(dir / "picture.png");
        EXPECT_EQ(loaded.ok, c.given) << loaded.message;
        if (!c.given) {
            EXPECT_EQ(loaded.message, "PNG: truncated");
            continue;
        }
        EXPECT_EQ(loaded.warnings, ReaderWarnings{c.warning});
        CxImage expected;
        ASSERT_TRUE(expected.Decode(whole.data(), whole.size(), ImageTypePng));
        EXPECT_TRUE(testdata::SamePicture(loaded.image, expected));
    }
}

void WriteToVector(png_structp png, png_bytep data, size_t length) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}
// Given explicitly because libpng, when handed null here, uses a default flush that takes the
// stream pointer for a FILE.
void NoFlush(png_structp) {}

// A 16-bit grey PNG, its samples row by row from the top, with a transparent grey when keyed.
Bytes GreyPng16(uint32_t width, uint32_t height, const std::vector<uint16_t>& samples, const uint16_t* key) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back to this point with a value other than 0; the output
    // is then emptied, so a half-written file is not returned.
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_set_write_fn(png, &out, WriteToVector, NoFlush);
        png_set_IHDR(png, info, width, height, 16, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        png_color_16 transparent{};
        if (key) {
            transparent.gray = *key;
            png_set_tRNS(png, info, nullptr, 0, &transparent);
        }
        png_write_info(png, info);
        Bytes row(size_t(width) * 2);
        for (uint32_t y = 0; y < height; ++y) {
            for (uint32_t x = 0; x < width; ++x) {
                const uint16_t v = samples[size_t(y) * width + x];
                // PNG stores 16-bit samples with the high byte first.
                row[2 * x] = uint8_t(v >> 8), row[2 * x + 1] = uint8_t(v);
            }
            png_write_row(png, row.data());
        }
        png_write_end(png, nullptr);
    } else {
        out.clear();
    }
    png_destroy_write_struct(&png, &info);
    return out;
}

// Only the pixels whose 16-bit grey is the transparent one become the transparent index; every
// other pixel keeps its grey, but for those that scaled to the transparent index's own grey.
TEST(DamagedPng, SixteenBitGreyIsTransparentOnlyAtItsOwnValue) {
    const uint32_t width = 64, height = 32;
    std::vector<uint16_t> samples(size_t(width) * height);
    // The samples are 0x7F00 plus a multiple of 3 up to 1533. As 37 is odd, 512 pixels in a row
    // take each of the 512 values once, so in 2048 pixels each value comes 4 times, and many of
    // them share one 8-bit grey.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = uint16_t(0x7F00 + (i * 37 % 512) * 3);
    // The first two keys are sample values and mark 4 pixels each. 0x7F01 lies between two
    // samples, so no pixel may become transparent although some have nearly that grey.
    for (const uint16_t key : {uint16_t(0x7F00 + 3 * 40), uint16_t(0x7F00 + 3 * 300), uint16_t(0x7F01)}) {
        SCOPED_TRACE(key);
        CxImage plain, keyed;
        const Bytes plainFile = GreyPng16(width, height, samples, nullptr), keyedFile = GreyPng16(width, height, samples, &key);
        ASSERT_TRUE(plain.Decode(plainFile.data(), plainFile.size(), ImageTypePng));
        // The decoder is called directly here because Decode, used for the plain file, is given no
        // list for warnings.
        MemorySource source(keyedFile.data(), keyedFile.size());
        ReaderWarnings warnings;
        ASSERT_TRUE(DecodePng(keyed, source, &warnings));
        ASSERT_EQ(keyed.GetBpp(), 8u);
        const int32_t transparent = keyed.GetTransIndex();
        ASSERT_GE(transparent, 0);
        size_t equal = 0, marked = 0, wrong = 0, sameGrey = 0;
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x) {
                const uint16_t v = samples[size_t(y) * width + x];
                const uint32_t storage = height - 1 - y;
                // The plain picture tells which 8-bit grey each sample gets without transparency,
                // which is the value the keyed picture should keep.
                const int grey = plain.GetPixelIndex(x, storage), got = keyed.GetPixelIndex(x, storage);
                equal += v == key;
                marked += got == transparent;
                if (v == key) continue;
                sameGrey += grey == transparent;
                // A grey that scaled onto the transparent index moves one step.
                wrong += grey == transparent ? std::abs(got - grey) != 1 : got != grey;
            }
        // With the loop's other count, this shows that the right pixels are marked: as many as
        // have the key, and no other pixel at that index.
        EXPECT_EQ(marked, equal);
        EXPECT_EQ(wrong, 0u);
        if (key != 0x7F01) {
            EXPECT_GT(sameGrey, 0u);  // the case is one that tells
        }
        // The moved pixels are counted in a warning.
        EXPECT_EQ(warnings, sameGrey == 0 ? ReaderWarnings{}
                                          : ReaderWarnings{"PNG: " + std::to_string(sameGrey) +
                                                           " pixels whose grey rounds to the transparent grey take the next grey"});
        // Transparency must not touch the palette: entry i is still grey i.
        for (int i = 0; i < 256; ++i) EXPECT_EQ(keyed.GetPaletteColor(uint8_t(i)).red, i);
    }
}

}  // namespace
