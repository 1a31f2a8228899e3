// BMP, JPEG and TIFF encoders (read back with libjpeg and libtiff, BMP byte by byte), and
// the failures every encoder shares.
#include <cstdio>  // jpeglib.h needs FILE
#include <jpeglib.h>
#include <tiffio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <string>

#include "imagekit/Codecs.h"
#include "imagekit/CxImage.h"
#include "support/TestData.h"

namespace {

using Encoder = Status (*)(const CxImage&, std::vector<uint8_t>&);

// Builds the value from single bytes, low byte first, so the result does not depend on the byte
// order of the machine. Each byte is widened before its shift, because a byte of 128 or more
// shifted by 24 would not fit an int. The caller must know that at + 3 lies inside the vector.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
uint32_t Le16(const std::vector<uint8_t>& b, size_t at) { return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8; }

// Smooth colours: what JPEG keeps well, so a small tolerance finds real faults.
CxImage Gradient(uint32_t width, uint32_t height) {
    CxImage image;
    image.Create(width, height, 24);
    // Row 0 is the bottom row. Up to 64 x 64 pixels no channel wraps, as (63 + 63) * 2 and 63 * 4
    // both give 252. In the 200-row TIFF case the y * 4 channel falls from 252 back to 0 at rows
    // 64, 128 and 192.
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            image.SetPixelColor(x, y, CxPaletteEntry{uint8_t((x + y) * 2), uint8_t(y * 4), uint8_t(x * 4), 0});
    return image;
}

// An 8-bit picture whose palette entries are all grey. Plain, index 10 shows as 10; inverted, it
// shows as 245. The TIFF test relies on that difference: only the plain ramp is expected without a
// colour map, while JPEG is expected to store both as one grey component.
CxImage GreyPicture(uint32_t width, uint32_t height, bool inverted) {
    CxImage image;
    image.Create(width, height, 8);
    for (int i = 0; i < 256; ++i) {
        const uint8_t v = uint8_t(inverted ? 255 - i : i);
        image.SetPaletteColor(uint8_t(i), v, v, v);
    }
    // The index wraps at 256, so large pictures run through the palette repeatedly: in a 100 x 300
    // picture the last pixel gets 297 + 598 = 895, stored as 127.
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) image.SetPixelIndex(x, y, uint8_t(x * 3 + y * 2));
    return image;
}

// Needs a depth with a palette, since the indexes are taken modulo GetNumColors. No entry is grey:
// i * 17 and 255 - i could only agree if 18 * i were odd, even after wrapping to 8 bits. The JPEG
// refusal test depends on this.
CxImage SmallPalettePicture(uint32_t bpp, uint32_t width, uint32_t height) {
    CxImage image;
    image.Create(width, height, bpp);
    for (uint32_t i = 0; i < image.GetNumColors(); ++i)
        image.SetPaletteColor(uint8_t(i), uint8_t(i * 17), uint8_t(255 - i), uint8_t(i * 3 + 1));
    // With 16 colours row y starts at index 2 * y, so neighbouring rows differ and a wrong row
    // order shows up.
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) image.SetPixelIndex(x, y, uint8_t((x + 2 * y) % image.GetNumColors()));
    return image;
}

// ---- every encoder --------------------------------------------------------------------------

TEST(EncodeAll, EmptyPicturesFailAndLeaveNothing) {
    const struct {
        const char* name;
        Encoder encode;
    } encoders[] = {{"gif", EncodeGif}, {"bmp", EncodeBmp}, {"png", EncodePng}, {"jpeg", EncodeJpeg}, {"tiff", EncodeTiff}};
    for (const auto& e : encoders) {
        CxImage empty;
        // Filled beforehand, so an encoder that fails without clearing its output is caught.
        std::vector<uint8_t> out = {1, 2, 3};
        EXPECT_FALSE(e.encode(empty, out)) << e.name;
        EXPECT_TRUE(out.empty()) << e.name;
        // The second way to be empty: a picture that had pixels and lost them, as opposed to one
        // that was never created.
        CxImage emptied = testdata::MakePalettePicture(4, 4);
        emptied.Destroy();
        out = {4};
        EXPECT_FALSE(e.encode(emptied, out)) << e.name;
        EXPECT_TRUE(out.empty()) << e.name;
    }
}

// ---- BMP ------------------------------------------------------------------------------------

TEST(BmpEncode, HeadersPaletteAndRowsAreExact) {
    struct Case {
        uint32_t bpp, width, height, xdpi, ydpi;
        // Expected results, written out by hand instead of computed. Rows are rounded up to 4
        // bytes: 5 pixels of 24 bits take 15 bytes and become 16, 9 pixels of 1 bit take 2 and
        // become 4. Pixels per metre are dpi / 0.0254 to the nearest integer: 96 gives 3779.5, so
        // 3780, and 72 gives 2834.6, so 2835.
        uint32_t colours, rowBytes, ppmX, ppmY;
    } cases[] = {
        {8, 5, 3, 96, 96, 256, 8, 3780, 3780},
        {24, 5, 3, 96, 96, 0, 16, 3780, 3780},
        {4, 5, 2, 300, 72, 16, 4, 11811, 2835},
        {1, 9, 2, 96, 96, 2, 4, 3780, 3780},
        {24, 4, 1, 96, 96, 0, 12, 3780, 3780},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bpp) + " bits, " + std::to_string(c.width) + "x" + std::to_string(c.height));
        CxImage image = c.bpp == 24 ? testdata::MakeColourPicture(c.width, c.height) : SmallPalettePicture(c.bpp, c.width, c.height);
        image.SetXDPI(c.xdpi);
        image.SetYDPI(c.ydpi);
        // Junk in the storage padding must not reach the file. Rows with junk and clean rows
        // take different ways out: in 3-row pictures the middle row is left clean.
        const uint32_t usedBits = c.width * c.bpp;
        for (uint32_t y = 0; y < c.height; ++y) {
            if (c.height == 3 && y == 1) continue;
            uint8_t* row = image.GetBits(y);
            // Sets the unused low bits of the last pixel byte. For 9 pixels of 1 bit, 9 % 8 = 1,
            // so byte 1 gets 0x7F and its top bit, the ninth pixel, is kept.
            if (usedBits % 8) row[usedBits / 8] |= uint8_t(0xFF >> (usedBits % 8));
            // Starts at the first byte without any pixel bits: byte 15 of 16 for five 24-bit
            // pixels, none at all for four, which fill 12 bytes exactly.
            for (uint32_t i = (usedBits + 7) / 8; i < c.rowBytes; ++i) row[i] = 0xA5;
        }
        // Taken before the encoder runs, so the pixel checks compare with an object that was not
        // handed to it.
        const CxImage reference(image);

        std::vector<uint8_t> bmp;
        ASSERT_TRUE(EncodeBmp(image, bmp));
        // 14 bytes of file header, 40 of picture header, then 4 per palette entry: 54 + 1024 =
        // 1078 for 8 bits, 54 for 24 bits.
        const uint32_t offset = 54 + 4 * c.colours;
        // Has to stop the test on failure, because the reads below index the vector without
        // checking its length. The 8-bit case comes to 1078 + 8 * 3 = 1102 bytes.
        ASSERT_EQ(bmp.size(), offset + c.rowBytes * c.height);
        EXPECT_EQ(bmp[0], 'B');
        EXPECT_EQ(bmp[1], 'M');
        EXPECT_EQ(Le32(bmp, 2), bmp.size());
        EXPECT_EQ(Le32(bmp, 6), 0u);
        EXPECT_EQ(Le32(bmp, 10), offset);
        EXPECT_EQ(Le32(bmp, 14), 40u);
        EXPECT_EQ(Le32(bmp, 18), c.width);
        // A positive height marks the rows as stored from the bottom up, which the row loop below
        // counts on.
        EXPECT_EQ(Le32(bmp, 22), c.height);
        EXPECT_EQ(Le16(bmp, 26), 1u);
        EXPECT_EQ(Le16(bmp, 28), c.bpp);
        // Zero means uncompressed, so the rows can be compared byte for byte.
        EXPECT_EQ(Le32(bmp, 30), 0u);
        EXPECT_EQ(Le32(bmp, 34), c.rowBytes * c.height);
        EXPECT_EQ(Le32(bmp, 38), c.ppmX);
        EXPECT_EQ(Le32(bmp, 42), c.ppmY);
        // The full palette size is expected even where it is the maximum for the depth; only
        // 24-bit files have 0 here.
        EXPECT_EQ(Le32(bmp, 46), c.colours);
        EXPECT_EQ(Le32(bmp, 50), 0u);
        for (uint32_t i = 0; i < c.colours; ++i) {
            const CxPaletteEntry e = image.GetPaletteColor(uint8_t(i));
            // Palette entries are stored blue first with a zero fourth byte, whatever the order of
            // the fields in CxPaletteEntry.
            const uint8_t expected[] = {e.blue, e.green, e.red, 0};
            EXPECT_TRUE(std::equal(expected, expected + 4, bmp.begin() + 54 + 4 * i)) << "entry " << i;
        }
        // File row r is the picture's bottom row r, as the format stores it.
        for (uint32_t r = 0; r < c.height; ++r) {
            const uint8_t* row = bmp.data() + offset + r * c.rowBytes;
            for (uint32_t x = 0; x < c.width; ++x) {
                if (c.bpp == 24) {
                    const CxPaletteEntry want = reference.GetPixelColor(x, r);
                    EXPECT_EQ(row[3 * x], want.blue);
                    EXPECT_EQ(row[3 * x + 1], want.green);
                    EXPECT_EQ(row[3 * x + 2], want.red);
                } else {
                    const uint32_t bit = x * c.bpp;
                    // The leftmost pixel sits in the highest bits. With 4 bits, x = 1 gives bit 4,
                    // a shift of 8 - 4 - 4 = 0 and the low half of byte 0; x = 2 gives bit 8, a
                    // shift of 4 and the high half of byte 1. With 8 bits the shift is 0 and the
                    // mask 255.
                    const uint32_t index = (row[bit / 8] >> (8 - c.bpp - bit % 8)) & ((1u << c.bpp) - 1);
                    EXPECT_EQ(index, reference.GetPixelIndex(x, r)) << x << "," << r;
                }
            }
            if (usedBits % 8) {
                // The same mask that planted the junk, so precisely those bits must come out as
                // zero.
                EXPECT_EQ(row[usedBits / 8] & (0xFF >> (usedBits % 8)), 0) << "row " << r;
            }
            for (uint32_t i = (usedBits + 7) / 8; i < c.rowBytes; ++i) EXPECT_EQ(row[i], 0) << "row " << r;
        }
    }
}

// ---- JPEG -----------------------------------------------------------------------------------

struct JpegErrors {
    // Must stay the first member: libjpeg only knows a pointer to this part, and OnJpegError casts
    // it back to the whole struct.
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};
// libjpeg does not expect its error handler to return, and its default one ends the process.
// Jumping back makes setjmp return 1 in the reader that armed the buffer, which then reports
// false, so a bad file fails one test instead of the whole run.
[[noreturn]] void OnJpegError(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegErrors*>(cinfo->err)->jump, 1); }

struct JpegInfo {
    JDIMENSION width = 0, height = 0;
    int components = 0;
    bool jfif = false;
    // Starts at -1, which is no valid unit, so a header that was not read cannot pass for one
    // without a density unit.
    int densityUnit = -1;
    unsigned xDensity = 0, yDensity = 0;
    unsigned largestQuantValue = 0;
};

// Fills info from the header and starts decompression, leaving cinfo ready for ReadJpegRows. No
// local here has a destructor, since a longjmp must not skip one; results therefore go to objects
// the caller owns.
bool ReadJpegHeader(jpeg_decompress_struct& cinfo, JpegErrors& errors, const std::vector<uint8_t>& bytes, JpegInfo& info) {
    if (setjmp(errors.jump)) return false;
    // libjpeg reads straight from this buffer, so bytes must stay alive and unchanged until
    // ReadJpegRows is done.
    jpeg_mem_src(&cinfo, bytes.data(), (unsigned long)bytes.size());
    jpeg_read_header(&cinfo, TRUE);
    info.jfif = cinfo.saw_JFIF_marker;
    info.densityUnit = cinfo.density_unit;
    info.xDensity = cinfo.X_density;
    info.yDensity = cinfo.Y_density;
    // Slots for tables the file does not define are null. The largest divisor over all tables is
    // kept, which is how the quality test sees how coarse the scaling was.
    for (JQUANT_TBL* table : cinfo.quant_tbl_ptrs)
        if (table)
            for (unsigned v : table->quantval) info.largestQuantValue = std::max(info.largestQuantValue, v);
    // The output size and component count are settled by this call, so they are read after it.
    jpeg_start_decompress(&cinfo);
    info.width = cinfo.output_width;
    info.height = cinfo.output_height;
    info.components = cinfo.output_components;
    return true;
}

bool ReadJpegRows(jpeg_decompress_struct& cinfo, JpegErrors& errors, uint8_t* pixels) {
    // The buffer has to be armed again: the one set in ReadJpegHeader died when that function
    // returned, and jumping to it would be undefined.
    if (setjmp(errors.jump)) return false;
    const size_t stride = size_t(cinfo.output_width) * cinfo.output_components;
    // libjpeg advances output_scanline itself after each row, so it serves as both loop counter
    // and row position. The caller must supply output_height * stride bytes.
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = pixels + cinfo.output_scanline * stride;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    return true;
}

struct DecodedJpeg {
    bool ok = false;
    JpegInfo info;
    std::vector<uint8_t> pixels;  // top-down, RGB or grey
};

DecodedJpeg DecodeWithLibjpeg(const std::vector<uint8_t>& bytes) {
    DecodedJpeg result;
    jpeg_decompress_struct cinfo{};
    JpegErrors errors{};
    // The error manager is set before the decompressor is created, as creation can already report
    // errors. Our handler comes after jpeg_std_error, which fills in every handler and would
    // overwrite it.
    cinfo.err = jpeg_std_error(&errors.pub);
    errors.pub.error_exit = OnJpegError;
    jpeg_create_decompress(&cinfo);
    if (ReadJpegHeader(cinfo, errors, bytes, result.info)) {
        // Allocated between the two readers: the size is known only after the header, and the
        // vector must live outside any function that a longjmp leaves.
        result.pixels.resize(size_t(result.info.width) * result.info.height * result.info.components);
        result.ok = ReadJpegRows(cinfo, errors, result.pixels.data());
    }
    // Reached after success and failure alike, because both readers turn a jump into a normal
    // return.
    jpeg_destroy_decompress(&cinfo);
    return result;
}

TEST(JpegEncode, DecodesCloseToThePictureWithDensityInDpi) {
    struct Case {
        const char* name;
        CxImage image;
        uint32_t xdpi, ydpi;
        int components;
    };
    std::vector<Case> cases;
    cases.push_back({"24-bit", Gradient(50, 40), 96, 96, 3});
    cases.push_back({"24-bit, 300x72 dpi", Gradient(17, 9), 300, 72, 3});
    cases.push_back({"grey palette", GreyPicture(40, 30, false), 96, 96, 1});
    cases.push_back({"inverted grey palette", GreyPicture(40, 30, true), 96, 96, 1});
    CxImage blackWhite;
    blackWhite.Create(16, 16, 1);
    blackWhite.SetPaletteColor(1, 255, 255, 255);
    // The edge lies at x = 8, on the border of JPEG's 8 x 8 blocks, so no block mixes black and
    // white and the sharp step does not blur.
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 8; x < 16; ++x) blackWhite.SetPixelIndex(x, y, 1);
    cases.push_back({"1-bit black and white", std::move(blackWhite), 96, 96, 1});

    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.image.SetXDPI(c.xdpi);
        c.image.SetYDPI(c.ydpi);
        std::vector<uint8_t> jpeg;
        ASSERT_TRUE(EncodeJpeg(c.image, jpeg));
        const DecodedJpeg decoded = DecodeWithLibjpeg(jpeg);
        ASSERT_TRUE(decoded.ok);
        const JpegInfo& info = decoded.info;
        ASSERT_EQ(info.width, c.image.GetWidth());
        ASSERT_EQ(info.height, c.image.GetHeight());
        ASSERT_EQ(info.components, c.components);
        EXPECT_TRUE(info.jfif);
        // Unit 1 is dots per inch, so the two densities must equal the picture's dpi without
        // conversion.
        EXPECT_EQ(info.densityUnit, 1);
        EXPECT_EQ(info.xDensity, c.xdpi);
        EXPECT_EQ(info.yDensity, c.ydpi);
        double totalError = 0;
        int worst = 0;
        const uint32_t w = c.image.GetWidth(), h = c.image.GetHeight();
        for (uint32_t y = 0; y < h; ++y) {
            for (uint32_t x = 0; x < w; ++x) {
                // Decoded rows run from the top while CxImage counts from the bottom, hence h - 1
                // - y.
                const CxPaletteEntry want = c.image.GetPixelColor(x, h - 1 - y);
                const uint8_t* got = decoded.pixels.data() + (size_t(y) * w + x) * c.components;
                // With one component the single grey value is compared with red, green and blue in
                // turn; with three, each channel has its own.
                const int errors[] = {got[0] - want.red, got[c.components == 3 ? 1 : 0] - want.green,
                                      got[c.components == 3 ? 2 : 0] - want.blue};
                for (int e : errors) {
                    totalError += std::abs(e);
                    worst = std::max(worst, std::abs(e));
                }
            }
        }
        // The average catches a fault spread over the picture, such as swapped channels, while the
        // looser limit on the worst sample allows for single outliers. For 50 x 40 pixels there
        // are 6000 samples, so the errors must add up to less than 15000.
        EXPECT_LT(totalError / (3.0 * w * h), 2.5);
        EXPECT_LT(worst, 48);
    }
}

TEST(JpegEncode, QualityComesFromThePictureWithoutBaselineLimits) {
    CxImage image = testdata::MakeColourPicture(64, 64);
    std::vector<uint8_t> low, high, lowest;
    image.SetJpegQuality(10);
    ASSERT_TRUE(EncodeJpeg(image, low));
    image.SetJpegQuality(95);
    ASSERT_TRUE(EncodeJpeg(image, high));
    // The picture is the same both times, so only the quality setting can account for a file less
    // than half as large.
    EXPECT_LT(low.size() * 2, high.size());
    // At quality 1 the scaled tables exceed 255; forcing baseline would clamp them.
    image.SetJpegQuality(1);
    ASSERT_TRUE(EncodeJpeg(image, lowest));
    const DecodedJpeg decoded = DecodeWithLibjpeg(lowest);
    ASSERT_TRUE(decoded.ok);
    EXPECT_GT(decoded.info.largestQuantValue, 255u);
    EXPECT_LT(DecodeWithLibjpeg(high).info.largestQuantValue, 20u);
}

TEST(JpegEncode, RefusesColourPalettesAndOversizedPictures) {
    // The highest index in an 8 x 8 picture is 7 * 3 + 7 * 2 = 35, so entry 200 is never drawn and
    // only a check of the palette itself can refuse the picture.
    CxImage almostGrey = GreyPicture(8, 8, false);
    almostGrey.SetPaletteColor(200, 200, 200, 201);  // unused entry, still not a grey palette
    CxImage tooWide;  // beyond what JPEG can hold: libjpeg itself raises the error
    // JPEG stores each side in 16 bits, so nothing above 65535 fits. One row keeps the picture
    // small, at about 210000 bytes.
    tooWide.Create(70000, 1, 24);
    const CxImage colour8 = testdata::MakePalettePicture(8, 8);
    const CxImage colour4 = SmallPalettePicture(4, 8, 8);
    const struct {
        const char* name;
        // Refers to the pictures above instead of copying them; they are declared first and so
        // outlive the table.
        const CxImage& image;
    } cases[] = {{"8-bit colour palette", colour8},
                 {"4-bit colour palette", colour4},
                 {"almost grey palette", almostGrey},
                 {"70000 pixels wide", tooWide}};
    for (const auto& c : cases) {
        std::vector<uint8_t> out = {9};
        EXPECT_FALSE(EncodeJpeg(c.image, out)) << c.name;
        EXPECT_TRUE(out.empty()) << c.name;
    }
}

// ---- TIFF -----------------------------------------------------------------------------------

struct TiffTags {
    // The field types must match what libtiff writes for each tag, because TIFFGetField takes
    // untyped pointers. The defaults 99 here and true for swapped are values the test rejects, so
    // a field left unfilled is noticed.
    uint32_t width = 0, length = 0, rowsPerStrip = 0, subfileType = 99;
    uint16_t samples = 0, bits = 0, photometric = 0, planar = 0, orientation = 0, compression = 0, predictor = 0,
             resolutionUnit = 0;
    float xres = 0, yres = 0;
    bool swapped = true, hasSubfileType = false, hasColourMap = false, hasPredictor = false;
    std::vector<uint16_t> red, green, blue;
    std::vector<std::vector<uint8_t>> rows;  // 8-bit pictures: samples as stored, top-down
    std::vector<uint32_t> rgba;              // 24-bit pictures: top-down ABGR words
};

// Returns false if the file does not open, a required tag is missing or the pixels cannot be read.
// Only 8-bit samples are handled.
bool ReadTiff(const std::filesystem::path& path, TiffTags& t) {
#ifdef _WIN32
    TIFF* tif = TIFFOpenW(path.c_str(), "r");
#else
    TIFF* tif = TIFFOpen(path.c_str(), "r");
#endif
    if (!tif) return false;
    // The chain stops at the first missing tag, leaving the later fields at their defaults.
    bool ok = TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &t.width) && TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &t.length) &&
              TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &t.samples) && TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &t.bits) &&
              TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &t.photometric) && TIFFGetField(tif, TIFFTAG_PLANARCONFIG, &t.planar) &&
              TIFFGetField(tif, TIFFTAG_ORIENTATION, &t.orientation) &&
              TIFFGetField(tif, TIFFTAG_COMPRESSION, &t.compression) &&
              TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &t.rowsPerStrip) &&
              TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &t.resolutionUnit) &&
              TIFFGetField(tif, TIFFTAG_XRESOLUTION, &t.xres) && TIFFGetField(tif, TIFFTAG_YRESOLUTION, &t.yres);
    // These two tags are kept out of ok, since a file may rightly lack them: the predictor is only
    // expected with LZW.
    t.hasSubfileType = TIFFGetField(tif, TIFFTAG_SUBFILETYPE, &t.subfileType);
    t.hasPredictor = TIFFGetField(tif, TIFFTAG_PREDICTOR, &t.predictor);
    t.swapped = TIFFIsByteSwapped(tif);
    uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
    t.hasColourMap = TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b);
    if (t.hasColourMap) {
        // The three arrays belong to libtiff and go away with TIFFClose, so they are copied. Each
        // has one entry per possible sample value, which is 256 at 8 bits.
        t.red.assign(r, r + 256);
        t.green.assign(g, g + 256);
        t.blue.assign(b, b + 256);
    }
    if (ok && t.samples == 1) {
        // Raw scanlines keep the palette indexes, which the RGBA reader would turn into colours.
        // Rows are read in rising order, as compressed strips need.
        t.rows.assign(t.length, std::vector<uint8_t>(TIFFScanlineSize(tif)));
        for (uint32_t y = 0; y < t.length && ok; ++y) ok = TIFFReadScanline(tif, t.rows[y].data(), y, 0) == 1;
    } else if (ok) {
        t.rgba.resize(size_t(t.width) * t.length);
        // Asks for the top row first; the plain RGBA call would deliver the bottom row first.
        ok = TIFFReadRGBAImageOriented(tif, t.width, t.length, t.rgba.data(), ORIENTATION_TOPLEFT, 0) == 1;
    }
    TIFFClose(tif);
    return ok;
}

TEST(TiffEncode, TagsAndPixelsReadBackByLibtiff) {
    struct Case {
        const char* name;
        CxImage image;
        uint16_t photometric;
    };
    std::vector<Case> cases;
    cases.push_back({"grey ramp, several strips", GreyPicture(100, 300, false), PHOTOMETRIC_MINISBLACK});
    // Every entry is grey, yet index i does not show as grey i, so a colour map is needed to keep
    // the indexes meaningful.
    cases.push_back({"inverted grey", GreyPicture(20, 10, true), PHOTOMETRIC_PALETTE});
    CxImage almostGrey = GreyPicture(20, 10, false);
    almostGrey.SetPaletteColor(77, 77, 78, 77);
    cases.push_back({"grey ramp but one entry", std::move(almostGrey), PHOTOMETRIC_PALETTE});
    CxImage colour = testdata::MakePalettePicture(37, 23);
    colour.SetXDPI(300);
    colour.SetYDPI(150);
    cases.push_back({"colour palette, 300x150 dpi", std::move(colour), PHOTOMETRIC_PALETTE});
    // Both small depths are expected to come out widened to one byte per pixel, with the index as
    // its value.
    cases.push_back({"4-bit", SmallPalettePicture(4, 13, 5), PHOTOMETRIC_PALETTE});
    cases.push_back({"1-bit", SmallPalettePicture(1, 13, 5), PHOTOMETRIC_PALETTE});
    cases.push_back({"24-bit, several strips", Gradient(64, 200), PHOTOMETRIC_RGB});
    cases.push_back({"24-bit, odd size", Gradient(13, 11), PHOTOMETRIC_RGB});

    testdata::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CxImage& image = c.image;
        const bool rgb = image.GetBpp() == 24;
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(EncodeTiff(image, bytes));
        testdata::WriteFile(dir / "t.tiff", bytes);
        TiffTags t;
        ASSERT_TRUE(ReadTiff(dir / "t.tiff", t));
        EXPECT_FALSE(t.swapped);
        EXPECT_EQ(t.width, image.GetWidth());
        EXPECT_EQ(t.length, image.GetHeight());
        EXPECT_EQ(t.samples, rgb ? 3 : 1);
        EXPECT_EQ(t.bits, 8);
        EXPECT_EQ(t.photometric, c.photometric);
        EXPECT_EQ(t.planar, PLANARCONFIG_CONTIG);
        EXPECT_EQ(t.orientation, ORIENTATION_TOPLEFT);
        EXPECT_EQ(t.resolutionUnit, RESUNIT_INCH);
        EXPECT_FLOAT_EQ(t.xres, float(image.GetXDPI()));
        EXPECT_FLOAT_EQ(t.yres, float(image.GetYDPI()));
        EXPECT_TRUE(t.hasSubfileType);
        EXPECT_EQ(t.subfileType, 0u);
        if (rgb) {
            EXPECT_EQ(t.compression, COMPRESSION_JPEG);
            // JPEG codes 8 rows at a time, so a strip has to hold a multiple of 8 rows.
            EXPECT_EQ(t.rowsPerStrip % 8, 0u);
            EXPECT_FALSE(t.hasColourMap);
        } else {
            EXPECT_EQ(t.compression, COMPRESSION_LZW);
            EXPECT_TRUE(t.hasPredictor);
            EXPECT_EQ(t.predictor, PREDICTOR_HORIZONTAL);
            ASSERT_EQ(t.hasColourMap, c.photometric == PHOTOMETRIC_PALETTE);
            for (uint32_t i = 0; t.hasColourMap && i < 256; ++i) {
                // The file's map has 256 entries whatever the picture's depth. For 4 bits, entries
                // 16 to 255 lie beyond the picture's palette and must be zero.
                const CxPaletteEntry e = i < image.GetNumColors() ? image.GetPaletteColor(uint8_t(i)) : CxPaletteEntry{};
                // Multiplying by 257 spreads 8 bits over the full 16-bit range: 255 becomes 65535
                // and 0 stays 0.
                ASSERT_EQ(t.red[i], e.red * 257) << i;
                ASSERT_EQ(t.green[i], e.green * 257) << i;
                ASSERT_EQ(t.blue[i], e.blue * 257) << i;
            }
        }
        const uint32_t w = image.GetWidth(), h = image.GetHeight();
        int worst = 0;
        for (uint32_t y = 0; y < h; ++y) {
            for (uint32_t x = 0; x < w; ++x) {
                if (!rgb) {
                    // LZW loses nothing, so the indexes must match exactly; the tolerance further
                    // down matters to the 24-bit cases alone.
                    ASSERT_EQ(t.rows[y][x], image.GetPixelIndex(x, h - 1 - y)) << x << "," << y;
                    continue;
                }
                const uint32_t got = t.rgba[size_t(y) * w + x];
                const CxPaletteEntry want = image.GetPixelColor(x, h - 1 - y);
                worst = std::max({worst, std::abs(int(TIFFGetR(got)) - want.red), std::abs(int(TIFFGetG(got)) - want.green),
                                  std::abs(int(TIFFGetB(got)) - want.blue)});
            }
        }
        EXPECT_LT(worst, 24);
    }
}

TEST(TiffEncode, TrueColourUsesThePictureQuality) {
    CxImage image = testdata::MakeColourPicture(64, 64);
    std::vector<uint8_t> low, high;
    image.SetJpegQuality(10);
    ASSERT_TRUE(EncodeTiff(image, low));
    image.SetJpegQuality(95);
    ASSERT_TRUE(EncodeTiff(image, high));
    // Shows that the quality setting reaches the JPEG data inside the TIFF: with any fixed quality
    // both files would be about the same size.
    EXPECT_LT(low.size() * 2, high.size());
}

}  // namespace
