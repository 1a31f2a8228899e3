// PNG encoder: chunk order and contents, pixels and palette read back by libpng, the
// transparent colour moved to entry 0, and the 832 leading bytes of 8-bit pictures.
#include <png.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <string>

#include "imagekit/Codecs.h"
#include "imagekit/CxImage.h"
#include "support/TestData.h"

namespace {

// ---- libpng reading, in steps so that no C++ object lives across a possible jump ---------

struct Source {
    const std::vector<uint8_t>* data;
    size_t pos;
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t n) {
    auto* src = static_cast<Source*>(png_get_io_ptr(png));
    // `png_error` does not return: it ends in `OnError`, which jumps out. The copy below is
    // therefore never reached with too few bytes left.
    if (src->pos + n > src->data->size()) png_error(png, "truncated");
    std::memcpy(out, src->data->data() + src->pos, n);
    src->pos += n;
}

// libpng requires that an error handler never returns. The jump lands at the `setjmp` armed last,
// in `ReadHeader` or `ReadRows`, which then returns false.
[[noreturn]] void OnError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void OnWarning(png_structp, png_const_charp) {}

// Holds plain values and arrays only, so a jump out of `ReadHeader` skips no destructor. The -1
// values cannot be mistaken for something read from the file.
struct Header {
    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colourType = -1;
    png_color palette[256] = {};
    int paletteSize = 0;
    png_byte alpha[256] = {};
    int transCount = 0;
    bool hasBackground = false;
    png_color_16 background{};
    bool hasPhys = false;
    png_uint_32 physX = 0, physY = 0;
    int physUnit = -1;
    size_t rowBytes = 0;
};

bool ReadHeader(png_structp png, png_infop info, Header& h) {
    // Returns 0 when armed and nonzero after a jump. The failure path touches no local variable,
    // since those changed after `setjmp` would have indeterminate values.
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_info(png, info);
    png_get_IHDR(png, info, &h.width, &h.height, &h.bitDepth, &h.colourType, nullptr, nullptr, nullptr);
    png_colorp palette = nullptr;
    // The pointer handed out refers to memory owned by libpng, which goes away with the read
    // structs, so the entries are copied.
    if (png_get_PLTE(png, info, &palette, &h.paletteSize) & PNG_INFO_PLTE)
        std::copy(palette, palette + h.paletteSize, h.palette);
    png_bytep alpha = nullptr;
    if (png_get_tRNS(png, info, &alpha, &h.transCount, nullptr) & PNG_INFO_tRNS && alpha)
        std::copy(alpha, alpha + h.transCount, h.alpha);
    png_color_16p background = nullptr;
    if (png_get_bKGD(png, info, &background) & PNG_INFO_bKGD) {
        h.hasBackground = true;
        h.background = *background;
    }
    h.hasPhys = png_get_pHYs(png, info, &h.physX, &h.physY, &h.physUnit) & PNG_INFO_pHYs;
    if (h.bitDepth < 8) png_set_packing(png);  // one index per byte
    // Has to follow the packing request, so that the row size includes it: 13 pixels of 4 bits
    // then count as 13 bytes instead of 7, and the row buffers are large enough.
    png_read_update_info(png, info);
    h.rowBytes = png_get_rowbytes(png, info);
    return true;
}

bool ReadRows(png_structp png, png_infop info, png_bytepp rows) {
    // Armed anew because the earlier `setjmp` belongs to a function that has returned, and jumping
    // into that would be undefined.
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_image(png, rows);
    png_read_end(png, info);
    return true;
}

struct DecodedPng {
    bool ok = false;
    Header header;
    std::vector<std::vector<uint8_t>> rows;  // top-down; indices or RGB
};

// The vectors are created here, between the two steps. A jump ends inside `ReadHeader` or
// `ReadRows` and never crosses this function, so they are destroyed normally.
DecodedPng DecodeWithLibpng(const std::vector<uint8_t>& bytes) {
    DecodedPng result;
    Source src{&bytes, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning);
    png_infop info = png_create_info_struct(png);
    png_set_read_fn(png, &src, ReadFromMemory);
    if (ReadHeader(png, info, result.header)) {
        // Sized from the header just read; the pointers taken below stay valid only as long as
        // these rows are not resized.
        result.rows.assign(result.header.height, std::vector<uint8_t>(result.header.rowBytes));
        std::vector<png_bytep> pointers;
        for (auto& row : result.rows) pointers.push_back(row.data());
        result.ok = ReadRows(png, info, pointers.data());
    }
    // Reached after success and failure alike, so the libpng structs are released in both cases.
    png_destroy_read_struct(&png, &info, nullptr);
    return result;
}

// Chunk types in file order, runs of IDAT counted once; offsets of each chunk's start.
std::string ChunkList(const std::vector<uint8_t>& png, std::vector<size_t>* offsets = nullptr) {
    std::string list;
    // Skips the 8-byte signature. Each chunk then takes 12 bytes besides its data: length, type
    // and checksum, 4 each.
    size_t pos = 8;
    while (pos + 12 <= png.size()) {
        const uint32_t length = uint32_t(png[pos]) << 24 | uint32_t(png[pos + 1]) << 16 | uint32_t(png[pos + 2]) << 8 | png[pos + 3];
        const std::string type(png.begin() + long(pos + 4), png.begin() + long(pos + 8));
        if (!(type == "IDAT" && list.size() >= 4 && list.compare(list.size() - 4, 4, "IDAT") == 0))
            list += (list.empty() ? "" : " ") + type;
        // Every chunk is recorded, repeated IDATs too, so positions in `offsets` match the names
        // in the list only up to the first IDAT.
        if (offsets) offsets->push_back(pos);
        pos += 12 + size_t(length);
    }
    // Catches leftover bytes as well as a last chunk whose stated length runs past the end, which
    // leaves `pos` beyond the size.
    if (pos != png.size()) list += " <junk>";
    return list;
}

std::vector<uint8_t> Encode(const CxImage& image) {
    std::vector<uint8_t> out;
    EXPECT_TRUE(EncodePng(image, out));
    return out;
}

// The modulus keeps indices within the palette at any depth. With 4 bits, red runs from 0 to 15 *
// 17 = 255.
CxImage SmallPalettePicture(uint32_t bpp, uint32_t width, uint32_t height) {
    CxImage image;
    image.Create(width, height, bpp);
    for (uint32_t i = 0; i < image.GetNumColors(); ++i)
        image.SetPaletteColor(uint8_t(i), uint8_t(i * 17), uint8_t(255 - i), uint8_t(i * 3 + 1));
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) image.SetPixelIndex(x, y, uint8_t((x + 2 * y) % image.GetNumColors()));
    return image;
}

bool SamePicture(const CxImage& a, const CxImage& b) {
    // The sizes must agree first, because the comparison below reads as many bytes from `b` as `a`
    // has.
    if (a.GetImageSize() != b.GetImageSize() || a.GetNumColors() != b.GetNumColors()) return false;
    if (!std::equal(a.GetBits(0), a.GetBits(0) + a.GetImageSize(), b.GetBits(0))) return false;
    for (uint32_t i = 0; i < a.GetNumColors(); ++i) {
        const CxPaletteEntry p = a.GetPaletteColor(uint8_t(i)), q = b.GetPaletteColor(uint8_t(i));
        if (p.red != q.red || p.green != q.green || p.blue != q.blue) return false;
    }
    return a.GetTransIndex() == b.GetTransIndex();
}

// ---- tests ---------------------------------------------------------------------------------

TEST(PngEncode, ChunksPixelsAndPaletteReadBackByLibpng) {
    struct Case {
        const char* name;
        CxImage image;
        std::string chunks;
        uint32_t ppmX, ppmY;
    };
    std::vector<Case> cases;
    const std::string plain = "IHDR PLTE bKGD pHYs IDAT IEND";
    const std::string withTrans = "IHDR PLTE tRNS bKGD pHYs IDAT IEND";
    const std::string rgb = "IHDR bKGD pHYs IDAT IEND";
    cases.push_back({"8-bit", testdata::MakePalettePicture(37, 23, 1), plain, 3780, 3780});
    CxImage trans3 = testdata::MakePalettePicture(37, 23, 2);  // uses indices 0 to 16
    trans3.SetTransIndex(3);
    cases.push_back({"8-bit, transparent 3", std::move(trans3), withTrans, 3780, 3780});
    CxImage trans0 = testdata::MakePalettePicture(5, 4, 3);
    trans0.SetTransIndex(0);
    cases.push_back({"8-bit, transparent 0", std::move(trans0), withTrans, 3780, 3780});
    CxImage dpi = testdata::MakePalettePicture(6, 6, 4);
    dpi.SetXDPI(300);
    dpi.SetYDPI(150);
    // Dots per inch become dots per metre by dividing by 0.0254. 300 gives 11811.02 and 150 gives
    // 5905.51, so the second value shows that the result is rounded and not cut off.
    cases.push_back({"8-bit, 300x150 dpi", std::move(dpi), plain, 11811, 5906});
    cases.push_back({"24-bit", testdata::MakeColourPicture(37, 23, 1), rgb, 3780, 3780});
    CxImage rgbTrans = testdata::MakeColourPicture(9, 3, 2);
    // A 24-bit picture has no palette to which the index could refer, so no tRNS chunk may appear.
    rgbTrans.SetTransIndex(5);
    cases.push_back({"24-bit, transparent index ignored", std::move(rgbTrans), rgb, 3780, 3780});
    cases.push_back({"4-bit", SmallPalettePicture(4, 13, 5), plain, 3780, 3780});
    CxImage oneBit = SmallPalettePicture(1, 13, 5);
    // With two entries, moving the transparent one to 0 forces the other to 1, so every pixel
    // index in the file is inverted.
    oneBit.SetTransIndex(1);
    cases.push_back({"1-bit, transparent 1", std::move(oneBit), withTrans, 3780, 3780});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Moving the transparent colour changes both palette and indices in the file; the copy
        // shows that this is not done on the caller's picture.
        const CxImage before(c.image);
        const std::vector<uint8_t> png = Encode(c.image);
        EXPECT_TRUE(SamePicture(before, c.image)) << "the caller's picture changed";
        EXPECT_EQ(ChunkList(png), c.chunks);

        const DecodedPng decoded = DecodeWithLibpng(png);
        ASSERT_TRUE(decoded.ok);
        const Header& h = decoded.header;
        const CxImage& image = c.image;
        const bool palette = image.GetBpp() <= 8;
        ASSERT_EQ(h.width, image.GetWidth());
        ASSERT_EQ(h.height, image.GetHeight());
        EXPECT_EQ(h.bitDepth, palette ? int(image.GetBpp()) : 8);
        ASSERT_EQ(h.colourType, palette ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB);
        EXPECT_EQ(h.paletteSize, int(image.GetNumColors()));
        ASSERT_TRUE(h.hasBackground);
        if (palette) {
            EXPECT_EQ(h.background.index, 0);
        } else {
            EXPECT_EQ(h.background.red, 255);
            EXPECT_EQ(h.background.green, 255);
            EXPECT_EQ(h.background.blue, 255);
        }
        ASSERT_TRUE(h.hasPhys);
        EXPECT_EQ(h.physUnit, PNG_RESOLUTION_METER);
        EXPECT_EQ(h.physX, c.ppmX);
        EXPECT_EQ(h.physY, c.ppmY);

        const int32_t trans = palette ? image.GetTransIndex() : -1;
        if (trans >= 0) {
            // tRNS lists alpha from entry 0 upwards and entries beyond its end are opaque. With
            // the transparent colour at 0, a single byte is enough.
            ASSERT_EQ(h.transCount, 1);
            EXPECT_EQ(h.alpha[0], 0);
        } else {
            EXPECT_EQ(h.transCount, 0);
        }
        for (uint32_t y = 0; y < h.height; ++y) {
            for (uint32_t x = 0; x < h.width; ++x) {
                const CxPaletteEntry want = image.GetPixelColor(x, image.GetHeight() - 1 - y);
                png_color got{};
                if (palette) {
                    const uint8_t index = decoded.rows[y][x];
                    // Guards the lookup below, so that an index outside the palette stops the test
                    // and does not read an unset entry.
                    ASSERT_LT(index, h.paletteSize);
                    // Colours are compared, not indices, because the encoder may have reordered
                    // the palette.
                    got = h.palette[index];
                    // Exactly the pixels of the transparent colour are at entry 0 now.
                    if (trans >= 0) {
                        // The index is checked in addition to the colour, since two palette
                        // entries could hold the same colour and only one of them is transparent.
                        ASSERT_EQ(index == 0, image.GetPixelIndex(x, image.GetHeight() - 1 - y) == trans) << x << "," << y;
                    }
                } else {
                    got = png_color{decoded.rows[y][3 * x], decoded.rows[y][3 * x + 1], decoded.rows[y][3 * x + 2]};
                }
                ASSERT_EQ(got.red, want.red) << x << "," << y;
                ASSERT_EQ(got.green, want.green) << x << "," << y;
                ASSERT_EQ(got.blue, want.blue) << x << "," << y;
            }
        }
    }
}

TEST(PngEncode, EightBitPicturesShareTheir832LeadingBytes) {
    const CxImage a = testdata::MakePalettePicture(64, 64, 1);
    const CxImage b = testdata::MakePalettePicture(64, 64, 2);
    const std::vector<uint8_t> pa = Encode(a), pb = Encode(b);
    ASSERT_GT(pa.size(), 832u);
    ASSERT_GT(pb.size(), 832u);
    EXPECT_TRUE(std::equal(pa.begin(), pa.begin() + 832, pb.begin()));
    EXPECT_FALSE(std::equal(pa.begin() + 832, pa.end(), pb.begin() + 832, pb.end()));
    // The shared part ends inside pHYs, after its length and the letters "pH".
    std::vector<size_t> offsets;
    EXPECT_EQ(ChunkList(pa, &offsets), "IHDR PLTE bKGD pHYs IDAT IEND");
    ASSERT_GE(offsets.size(), 4u);
    // 8 bytes of signature, 25 of IHDR, 780 of PLTE and 13 of bKGD put pHYs at 826, and six bytes
    // more reach 832. A one-byte tRNS chunk would push it back by 13, so this holds only without
    // transparency.
    EXPECT_EQ(offsets[3], 826u);
    // The length 9 stands for two 4-byte densities and one unit byte.
    const uint8_t physStart[] = {0, 0, 0, 9, 'p', 'H'};
    EXPECT_TRUE(std::equal(physStart, physStart + 6, pa.begin() + 826));
}

}  // namespace
