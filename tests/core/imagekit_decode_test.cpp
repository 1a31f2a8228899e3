// Decoders, checked against files made here with the libraries' own writers (PNG, GIF,
// JPEG, TIFF) or by hand (BMP, ICO).
#include <gtest/gtest.h>

#include <gif_lib.h>
#include <png.h>
#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "imagekit/ByteSource.h"
#include "imagekit/Codecs.h"
#include "imagekit/CxImage.h"
#include "imagekit/PixelStorage.h"
#include "support/PeakMemory.h"
#include "support/TestData.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The channels are int and not bytes, so that computed values fit in without narrowing and
// differences can go below zero in the comparisons with a tolerance.
struct Bgr {
    int b, g, r;
    bool operator==(const Bgr&) const = default;
};
// GoogleTest prints the two sides of a failed comparison with this operator; without it a struct
// is shown as raw bytes.
std::ostream& operator<<(std::ostream& os, const Bgr& c) { return os << "(" << c.b << "," << c.g << "," << c.r << ")"; }

// Colour at top-left picture coordinates.
Bgr ColourAt(const CxImage& image, uint32_t x, uint32_t y) {
    // Rows are stored from the bottom, so picture row 0 is storage row height - 1. The subtraction
    // is done in a signed type, where a row below the picture gives a negative number and not a
    // huge one.
    const CxPaletteEntry c = image.GetPixelColor(x, int64_t(image.GetHeight()) - 1 - y);
    return Bgr{c.blue, c.green, c.red};
}
uint8_t IndexAt(const CxImage& image, uint32_t x, uint32_t y) {
    return image.GetPixelIndex(x, int64_t(image.GetHeight()) - 1 - y);
}
// Composites a channel onto white; the 127 makes the division round to the nearest value. Black at
// alpha 128 gives (0 + 255 * 127 + 127) / 255 = 127, and a channel of 255 stays 255 at any alpha.
int OverWhite(int c, int a) { return (c * a + 255 * (255 - a) + 127) / 255; }

// Writes the low 16 bits with the low byte first, as BMP and ICO store their numbers; higher bits
// of v are dropped.
void Put16(Bytes& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void Put32(Bytes& b, uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}
// High byte first, as PNG wants its lengths, sizes and CRCs.
void PutBig32Bytes(Bytes& b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}

// ---------------------------------------------------------------- PNG writer (libpng)

struct PngSpec {
    uint32_t w = 0, h = 0;
    int colourType = PNG_COLOR_TYPE_RGB, bitDepth = 8;
    bool interlace = false;
    std::vector<Bytes> rows;  // packed, top-down
    std::vector<png_color> palette;
    Bytes alpha;  // tRNS of a palette picture
    bool hasTransColour = false;
    png_color_16 transColour{};  // tRNS of a grey or colour picture
    // Pixels per metre; 0 leaves the resolution chunk out.
    uint32_t ppm = 0;
};

void PngWrite(png_structp png, png_bytep data, size_t n) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}
void PngFlush(png_structp) {}

// The header, palette, transparency and resolution are collected in the info struct first, because
// png_write_info puts them out ahead of the pixel data, where the format requires them.
Bytes WritePng(const PngSpec& shape) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, PngWrite, PngFlush);
    png_set_IHDR(png, info, shape.w, shape.h, shape.bitDepth, shape.colourType,
                 shape.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!shape.palette.empty()) png_set_PLTE(png, info, shape.palette.data(), int(shape.palette.size()));
    // A palette picture takes a list of alphas, which may be shorter than the palette and leaves
    // the other entries opaque. Grey and colour pictures name a single transparent colour instead,
    // so the two calls serve different colour types.
    if (!shape.alpha.empty()) png_set_tRNS(png, info, shape.alpha.data(), int(shape.alpha.size()), nullptr);
    if (shape.hasTransColour) png_set_tRNS(png, info, nullptr, 0, &shape.transColour);
    if (shape.ppm) png_set_pHYs(png, info, shape.ppm, shape.ppm, PNG_RESOLUTION_METER);
    png_write_info(png, info);
    std::vector<png_bytep> rows;
    for (const Bytes& r : shape.rows) rows.push_back(const_cast<png_bytep>(r.data()));
    // The rows are passed together because an interlaced picture needs several passes over them,
    // which png_write_image makes by itself.
    png_write_image(png, rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Sample of channel c at (x, y) for a bit depth; spread so that every depth sees variety.
uint32_t Sample(uint32_t x, uint32_t y, uint32_t c, int bitDepth) {
    // The value is reduced to a byte first. For 16 bits, times 257 repeats that byte, 0xAB to
    // 0xABAB, so scaling back is exact; for small depths the low bits are taken. At (1, 0),
    // channel 0, the byte is 3 * 37 = 111 and the 4-bit sample 15.
    const uint32_t v = ((x * 3 + y * 5 + c * 7) * 37 + x * y) & 0xFF;
    if (bitDepth == 16) return v * 257;
    return v & ((1u << bitDepth) - 1);
}
// Meant for depths 8 and 16, the two that PNG allows with an alpha channel. A sum x + y of 5 gives
// 255 and a sum of 6 wraps to 50.
uint32_t AlphaSample(uint32_t x, uint32_t y, int bitDepth) {
    const uint32_t a = ((x + y) * 51) & 0xFF;  // includes 0 and 255
    return bitDepth == 16 ? a * 257 : a;
}
// No rounding is needed: 255 is divisible by 1, 3 and 15, the largest samples of 1, 2 and 4 bits.
// A 4-bit 3 becomes 3 * 255 / 15 = 51.
int To8(uint32_t v, int bitDepth) {
    if (bitDepth == 16) return int(v / 257);
    if (bitDepth == 8) return int(v);
    return int(v * 255 / ((1u << bitDepth) - 1));
}

// Small samples are packed from the high bits down: 1, 2, 3, 0 at 2 bits give 01 10 11 00, or
// 0x6C. A sample must fit its depth, as extra bits would run into its neighbour. The palette TIFFs
// below are packed here too.
Bytes PackRow(const std::vector<uint32_t>& samples, int bitDepth) {
    Bytes row;
    if (bitDepth == 16) {
        for (uint32_t s : samples) {
            row.push_back(uint8_t(s >> 8));
            row.push_back(uint8_t(s));
        }
    } else if (bitDepth == 8) {
        for (uint32_t s : samples) row.push_back(uint8_t(s));
    } else {
        // Rounded up to whole bytes, so 13 samples of 1 bit take 2 bytes and the unused low bits
        // stay 0.
        row.assign((samples.size() * bitDepth + 7) / 8, 0);
        for (size_t i = 0; i < samples.size(); ++i)
            row[i * bitDepth / 8] |= uint8_t(samples[i] << (8 - bitDepth - (i * bitDepth) % 8));
    }
    return row;
}

// Red and blue wrap past 255, but green is different for each of the 256 indices, so two entries
// cannot be mistaken for one another.
png_color PaletteColour(uint32_t i) { return png_color{uint8_t(i * 7), uint8_t(255 - i), uint8_t(i * 3)}; }

struct PngCase {
    int colourType, bitDepth;
    bool interlace;
};

// Fills the rows from Sample and AlphaSample. ExpectedPngColour computes its answer from the same
// two functions and the same coordinates, so a change to the pattern has to be made in both.
PngSpec MakePngSpec(const PngCase& c, uint32_t w, uint32_t h) {
    PngSpec shape;
    shape.w = w;
    shape.h = h;
    shape.colourType = c.colourType;
    shape.bitDepth = c.bitDepth;
    shape.interlace = c.interlace;
    const uint32_t channels = c.colourType == PNG_COLOR_TYPE_RGB ? 3
                              : c.colourType == PNG_COLOR_TYPE_RGB_ALPHA ? 4
                              : c.colourType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2 : 1;
    // The palette has the full 2^depth entries, so that any index the pattern gives has a colour.
    if (c.colourType == PNG_COLOR_TYPE_PALETTE)
        for (uint32_t i = 0; i < (1u << c.bitDepth); ++i) shape.palette.push_back(PaletteColour(i));
    for (uint32_t y = 0; y < h; ++y) {
        std::vector<uint32_t> samples;
        for (uint32_t x = 0; x < w; ++x)
            for (uint32_t ch = 0; ch < channels; ++ch) {
                // Alpha is the last channel, and it exists where there are two channels or four.
                const bool isAlpha = (channels == 2 || channels == 4) && ch == channels - 1;
                samples.push_back(isAlpha ? AlphaSample(x, y, c.bitDepth) : Sample(x, y, ch, c.bitDepth));
            }
        shape.rows.push_back(PackRow(samples, c.bitDepth));
    }
    return shape;
}

// Computes the colour from the pattern and not from the file, so an error in reading cannot hide
// in the expectation. Samples are brought to 8 bits first and then blended with white where the
// type has alpha.
Bgr ExpectedPngColour(const PngCase& c, uint32_t x, uint32_t y) {
    const int d = c.bitDepth;
    switch (c.colourType) {
        case PNG_COLOR_TYPE_PALETTE: {
            const png_color p = PaletteColour(Sample(x, y, 0, d));
            return Bgr{p.blue, p.green, p.red};
        }
        case PNG_COLOR_TYPE_GRAY: {
            const int g = To8(Sample(x, y, 0, d), d);
            return Bgr{g, g, g};
        }
        case PNG_COLOR_TYPE_GRAY_ALPHA: {
            const int g = OverWhite(To8(Sample(x, y, 0, d), d), To8(AlphaSample(x, y, d), d));
            return Bgr{g, g, g};
        }
        case PNG_COLOR_TYPE_RGB:
            return Bgr{To8(Sample(x, y, 2, d), d), To8(Sample(x, y, 1, d), d), To8(Sample(x, y, 0, d), d)};
        default: {
            const int a = To8(AlphaSample(x, y, d), d);
            return Bgr{OverWhite(To8(Sample(x, y, 2, d), d), a), OverWhite(To8(Sample(x, y, 1, d), d), a),
                       OverWhite(To8(Sample(x, y, 0, d), d), a)};
        }
    }
}

// ---------------------------------------------------------------- GIF writer (giflib)

struct GifSpec {
    // The screen may be larger than the image, which then lies at left, top.
    uint32_t screenW = 0, screenH = 0;
    std::vector<GifColorType> global;
    uint32_t left = 0, top = 0, w = 0, h = 0;
    bool interlace = false;
    // Empty when the image has no table of its own and uses the global one.
    std::vector<GifColorType> local;
    Bytes pixels;  // w x h, top-down
    // With -1 no transparency extension is written and the file is marked as the older of the two
    // GIF versions.
    int transparent = -1;
    int background = 0;
};

// giflib compares the returned count with the number of bytes it handed over and takes a smaller
// one as a failed write.
int GifOut(GifFileType* gif, const GifByteType* data, int n) {
    auto* out = static_cast<Bytes*>(gif->UserData);
    out->insert(out->end(), data, data + n);
    return n;
}

Bytes WriteGif(const GifSpec& shape) {
    Bytes out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, GifOut, &error);
    EGifSetGifVersion(gif, shape.transparent >= 0);
    // GifMakeMapObject accepts only counts that are powers of two and gives null otherwise, which
    // is why the specs here use 2, 16 or 256 colours.
    ColorMapObject* global = shape.global.empty() ? nullptr : GifMakeMapObject(int(shape.global.size()), shape.global.data());
    ColorMapObject* local = shape.local.empty() ? nullptr : GifMakeMapObject(int(shape.local.size()), shape.local.data());
    EXPECT_EQ(EGifPutScreenDesc(gif, int(shape.screenW), int(shape.screenH), 8, shape.background, global), GIF_OK);
    if (shape.transparent >= 0) {
        // The first byte holds the transparency flag, the next two a delay of 0, the last the
        // transparent index. The extension applies to the image that follows, so it has to be
        // written before the image descriptor.
        const GifByteType gce[4] = {0x01, 0, 0, GifByteType(shape.transparent)};
        EXPECT_EQ(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, gce), GIF_OK);
    }
    EXPECT_EQ(EGifPutImageDesc(gif, int(shape.left), int(shape.top), int(shape.w), int(shape.h), shape.interlace, local),
              GIF_OK);
    // giflib stores lines in the order it gets them and only sets the interlace flag, so the four
    // passes are laid out here. For 19 rows they are 0, 8, 16; then 4, 12; then 2, 6, 10, 14, 18;
    // then the nine odd rows.
    std::vector<uint32_t> order;
    if (shape.interlace) {
        for (uint32_t start : {0u, 4u, 2u, 1u})
            for (uint32_t y = start; y < shape.h; y += (start == 0 || start == 4) ? 8 : start == 2 ? 4 : 2) order.push_back(y);
    } else {
        for (uint32_t y = 0; y < shape.h; ++y) order.push_back(y);
    }
    for (uint32_t y : order)
        EXPECT_EQ(EGifPutLine(gif, const_cast<GifPixelType*>(shape.pixels.data() + size_t(y) * shape.w), int(shape.w)), GIF_OK);
    EGifCloseFile(gif, &error);
    // giflib made its own copies of the tables, which it frees on closing; these two still belong
    // to this function.
    GifFreeMapObject(global);
    GifFreeMapObject(local);
    return out;
}

// The seed shifts red and blue, so that a global and a local table of the same test differ and
// reading the wrong one is noticed. Values past either end wrap round in the byte.
std::vector<GifColorType> GifColours(int count, int seed) {
    std::vector<GifColorType> colours;
    for (int i = 0; i < count; ++i)
        colours.push_back(GifColorType{uint8_t(i * 5 + seed), uint8_t(i * 3), uint8_t(255 - i - seed)});
    return colours;
}

// ---------------------------------------------------------------- JPEG writer (libjpeg)

Bytes WriteJpeg(uint32_t w, uint32_t h, int components, J_COLOR_SPACE space, const Bytes& pixels, int densityUnit = 0,
                int density = 0, bool progressive = false) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    // The error handler has to be in place before the compressor is created, since creation can
    // already report an error.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    // With a null buffer libjpeg allocates its own and enlarges it as needed. Address and size are
    // final after jpeg_finish_compress, and the memory is ours to release with free.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = w;
    cinfo.image_height = h;
    cinfo.input_components = components;
    cinfo.in_color_space = space;
    // The defaults depend on the input colour space, so that is set before. Quality, sampling and
    // progression come after, because this call would overwrite them.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 100, TRUE);
    for (int i = 0; i < cinfo.num_components; ++i)  // no chroma subsampling: flat blocks stay flat
        cinfo.comp_info[i].h_samp_factor = cinfo.comp_info[i].v_samp_factor = 1;
    if (progressive) jpeg_simple_progression(&cinfo);
    if (densityUnit) {
        // Unit 1 counts dots per inch, unit 2 dots per centimetre. With 0 the defaults stay, which
        // give a pixel shape and no resolution.
        cinfo.density_unit = uint8_t(densityUnit);
        cinfo.X_density = cinfo.Y_density = uint16_t(density);
    }
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < h) {
        // next_scanline is moved on by the library with each row written, so it serves as the loop
        // counter. The pixels are tightly packed, w * components bytes a row.
        JSAMPROW row = const_cast<JSAMPROW>(pixels.data() + size_t(cinfo.next_scanline) * w * components);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    Bytes out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

// ---------------------------------------------------------------- TIFF writer (libtiff)

struct TiffSpec {
    uint32_t w = 0, h = 0;
    uint16_t photometric = PHOTOMETRIC_RGB, bits = 8, samples = 3;
    bool alpha = false;   // last sample is unassociated alpha
    uint32_t tile = 0;    // tile side; 0 = strips
    uint16_t compression = COMPRESSION_NONE;
    bool bigEndian = false;
    // Each of the three lists has 2^bits entries of 16 bits.
    std::vector<uint16_t> red, green, blue;  // colour map
    // 0 writes no resolution tags at all.
    float resolution = 0;
    uint16_t unit = RESUNIT_INCH;
    Bytes pixels;  // packed rows, top-down
};

// Goes through a temporary file because TIFFOpen works on a path; the finished bytes are read back
// at the end.
Bytes WriteTiff(const TiffSpec& shape) {
    testdata::TempDir dir;
    const std::string path = (dir / "t.tif").string();
    // The second letter of the mode picks the byte order of the file, whatever the machine's own
    // order is.
    TIFF* tif = TIFFOpen(path.c_str(), shape.bigEndian ? "wb" : "wl");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, shape.w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, shape.h);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, shape.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, shape.samples);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, shape.photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, shape.compression);
    // Seven rows do not divide the usual test heights: 29 rows make four full strips and one of a
    // single row, so a short last strip is tested as well.
    uint32_t rowsPerStrip = 7;
    if (shape.compression == COMPRESSION_JPEG) {
        // As true-colour tiles are stored: YCbCr JPEG, fed with RGB rows.
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
        // The JPEG tags become known to libtiff when the compression is set, which is why this
        // block stands after that call.
        TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, 1, 1);
        TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 100);
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        // A JPEG strip that is not the last must hold a whole number of 8-row blocks; 7 rows would
        // not do.
        rowsPerStrip = 16;
    }
    if (shape.alpha) {
        const uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    if (!shape.red.empty()) TIFFSetField(tif, TIFFTAG_COLORMAP, shape.red.data(), shape.green.data(), shape.blue.data());
    if (shape.resolution > 0) {
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, shape.resolution);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, shape.resolution);
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, shape.unit);
    }
    // Rows begin on a byte: 37 pixels of 4 bits are 148 bits and take 19 bytes. Expected values
    // and the tile copy rely on the same row length.
    const size_t rowBytes = (size_t(shape.w) * shape.bits * shape.samples + 7) / 8;
    if (shape.tile) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, shape.tile);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, shape.tile);
        const size_t bytesPerPixel = shape.bits * shape.samples / 8;  // whole bytes only
        // One buffer serves for each tile in turn. It is cleared every time, so the part of an
        // edge tile that lies outside the picture holds 0 and not pixels of the tile before.
        Bytes tile(size_t(shape.tile) * shape.tile * bytesPerPixel);
        for (uint32_t ty = 0; ty < shape.h; ty += shape.tile)
            for (uint32_t tx = 0; tx < shape.w; tx += shape.tile) {
                std::fill(tile.begin(), tile.end(), 0);
                for (uint32_t r = 0; r < shape.tile && ty + r < shape.h; ++r)
                    for (uint32_t c = 0; c < shape.tile && tx + c < shape.w; ++c)
                        std::memcpy(&tile[(size_t(r) * shape.tile + c) * bytesPerPixel],
                                    &shape.pixels[size_t(ty + r) * rowBytes + size_t(tx + c) * bytesPerPixel], bytesPerPixel);
                EXPECT_GE(TIFFWriteTile(tif, tile.data(), tx, ty, 0, 0), 0);
            }
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
        for (uint32_t y = 0; y < shape.h; ++y)
            EXPECT_EQ(TIFFWriteScanline(tif, const_cast<uint8_t*>(&shape.pixels[size_t(y) * rowBytes]), y, 0), 1);
    }
    // Closing writes the directory, without which the file cannot be read, so it must come before
    // ReadFile.
    TIFFClose(tif);
    return testdata::ReadFile(path);
}

// ---------------------------------------------------------------- BMP and ICO by hand

struct DibSpec {
    // 12 selects the old short header, 40 the common one, and larger values the later headers that
    // have the masks inside.
    uint32_t headerSize = 40;
    int32_t w = 0, h = 0;  // h < 0: top-down
    uint16_t bpp = 8;
    uint32_t compression = 0;
    std::vector<uint32_t> palette;  // 0x00RRGGBB
    std::vector<uint32_t> masks;    // written after a 40-byte header, inside larger ones
    uint32_t colorsUsed = 0;
    uint32_t ppm = 0;
    Bytes pixels;  // exactly as stored
};

// Writes header, masks, palette and pixels, in the order both BMP and ICO expect, and leaves out
// the file header so that an icon entry can use the result as it is. The pixels have to stay last,
// since Bmp computes their offset from the end.
Bytes Dib(const DibSpec& s) {
    Bytes b;
    Put32(b, s.headerSize);
    // The short header has 16-bit sizes and no fields for compression, resolution or colour count,
    // so those members of the spec are ignored for it.
    if (s.headerSize == 12) {
        Put16(b, uint32_t(s.w));
        Put16(b, uint32_t(s.h));
        Put16(b, 1);
        Put16(b, s.bpp);
    } else {
        Put32(b, uint32_t(s.w));
        Put32(b, uint32_t(s.h));
        Put16(b, 1);
        Put16(b, s.bpp);
        Put32(b, s.compression);
        Put32(b, uint32_t(s.pixels.size()));
        Put32(b, s.ppm);
        Put32(b, s.ppm);
        Put32(b, s.colorsUsed);
        Put32(b, 0);
        if (s.headerSize > 40) {
            // Four masks follow the first 40 bytes in the order red, green, blue, alpha, with 0
            // for a missing one. The rest of the larger header is filled with zeros: from 56 bytes
            // up to 108 or 124.
            for (size_t i = 0; i < 4; ++i) Put32(b, i < s.masks.size() ? s.masks[i] : 0);
            b.resize(s.headerSize, 0);
        } else {
            for (uint32_t m : s.masks) Put32(b, m);
        }
    }
    // Entries are stored as blue, green, red, with a fourth byte of 0 except after the short
    // header, whose entries have three bytes.
    for (uint32_t c : s.palette) {
        b.push_back(uint8_t(c));
        b.push_back(uint8_t(c >> 8));
        b.push_back(uint8_t(c >> 16));
        if (s.headerSize != 12) b.push_back(0);
    }
    b.insert(b.end(), s.pixels.begin(), s.pixels.end());
    return b;
}

Bytes Bmp(const DibSpec& s) {
    const Bytes dib = Dib(s);
    Bytes b = {'B', 'M'};
    Put32(b, uint32_t(14 + dib.size()));
    Put32(b, 0);
    // The pixel offset is the total less the pixels. An 8-bit bitmap with a full palette and a
    // 40-byte header has it at 14 + 40 + 1024 = 1078.
    Put32(b, uint32_t(14 + dib.size() - s.pixels.size()));
    b.insert(b.end(), dib.begin(), dib.end());
    return b;
}

// Rows of values of bpp bits each, packed and padded to 4 bytes, in the given order.
Bytes PackDibRows(const std::vector<std::vector<uint32_t>>& rows, uint32_t bpp) {
    Bytes out;
    for (const auto& row : rows) {
        Bytes r;
        // Indices smaller than a byte are packed from the high bits down, while larger values go
        // low byte first.
        if (bpp < 8) {
            r.assign((row.size() * bpp + 7) / 8, 0);
            for (size_t i = 0; i < row.size(); ++i) r[i * bpp / 8] |= uint8_t(row[i] << (8 - bpp - (i * bpp) % 8));
        } else {
            for (uint32_t v : row)
                for (uint32_t k = 0; k < bpp / 8; ++k) r.push_back(uint8_t(v >> (8 * k)));
        }
        // Rounds up to a multiple of 4: five 24-bit pixels take 15 bytes and are padded to 16,
        // eleven 1-bit pixels take 2 and are padded to 4.
        r.resize((r.size() + 3) & ~size_t(3), 0);
        out.insert(out.end(), r.begin(), r.end());
    }
    return out;
}

Bytes Ico(const std::vector<Bytes>& payloads) {
    Bytes b;
    Put16(b, 0);
    Put16(b, 1);
    Put16(b, uint32_t(payloads.size()));
    // The payloads start after the 6-byte header and 16 bytes for each entry. The offset then
    // moves on by each payload's size, in the same order in which the payloads are appended below.
    uint32_t offset = uint32_t(6 + 16 * payloads.size());
    for (const Bytes& p : payloads) {
        for (int i = 0; i < 4; ++i) b.push_back(0);  // the directory's own numbers are not trusted
        Put16(b, 1);
        // The bit count is written as 0 too, so a decoder that wants the deepest entry has to look
        // into the payloads.
        Put16(b, 0);
        Put32(b, uint32_t(p.size()));
        Put32(b, offset);
        offset += uint32_t(p.size());
    }
    for (const Bytes& p : payloads) b.insert(b.end(), p.begin(), p.end());
    return b;
}

constexpr uint8_t kJpegScan[2] = {0xFF, 0xDA};  // start of scan
constexpr uint8_t kPngEnd[4] = {'I', 'E', 'N', 'D'};

bool DecodeCopy(CxImage& image, const Bytes& bytes, size_t length, int type) {
    // An exact-size heap copy, so that reading past the end is caught by the sanitizer.
    Bytes copy(bytes.begin(), bytes.begin() + std::min(length, bytes.size()));
    return image.Decode(copy.data(), copy.size(), type).ok();
}

}  // namespace

// ==================================================================== PNG

TEST(DecodePng, EveryColourTypeAndDepth) {
    const PngCase cases[] = {
        {PNG_COLOR_TYPE_PALETTE, 1, false}, {PNG_COLOR_TYPE_PALETTE, 2, false}, {PNG_COLOR_TYPE_PALETTE, 4, false},
        {PNG_COLOR_TYPE_PALETTE, 8, false}, {PNG_COLOR_TYPE_PALETTE, 2, true},  {PNG_COLOR_TYPE_PALETTE, 8, true},
        {PNG_COLOR_TYPE_GRAY, 1, false},    {PNG_COLOR_TYPE_GRAY, 2, false},    {PNG_COLOR_TYPE_GRAY, 4, false},
        {PNG_COLOR_TYPE_GRAY, 8, false},    {PNG_COLOR_TYPE_GRAY, 16, false},   {PNG_COLOR_TYPE_GRAY_ALPHA, 8, false},
        {PNG_COLOR_TYPE_GRAY_ALPHA, 16, true}, {PNG_COLOR_TYPE_RGB, 8, false},  {PNG_COLOR_TYPE_RGB, 16, false},
        {PNG_COLOR_TYPE_RGB, 8, true},      {PNG_COLOR_TYPE_RGB_ALPHA, 8, false}, {PNG_COLOR_TYPE_RGB_ALPHA, 16, false},
        {PNG_COLOR_TYPE_RGB_ALPHA, 8, true},
    };
    for (const PngCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "colour type " << c.colourType << ", depth " << c.bitDepth
                                        << (c.interlace ? ", interlaced" : ""));
        // 13 x 11 is no multiple of 8 in either direction: rows of small samples end inside a
        // byte, and the interlace passes are of unequal size.
        const uint32_t w = 13, h = 11;
        const Bytes file = WritePng(MakePngSpec(c, w, h));
        CxImage image;
        ASSERT_TRUE(image.Decode(file.data(), file.size(), ImageTypePng));
        ASSERT_EQ(image.GetWidth(), w);
        ASSERT_EQ(image.GetHeight(), h);
        // Palette pictures keep a depth of 1, 4 or 8, with 2 bits widened to 4. Grey becomes 8
        // bits at any depth, and colour 24.
        uint32_t bpp = 24;
        if (c.colourType == PNG_COLOR_TYPE_PALETTE) bpp = c.bitDepth == 1 ? 1 : c.bitDepth <= 4 ? 4 : 8;
        if (c.colourType == PNG_COLOR_TYPE_GRAY || c.colourType == PNG_COLOR_TYPE_GRAY_ALPHA) bpp = 8;
        ASSERT_EQ(image.GetBpp(), bpp);
        EXPECT_EQ(image.GetTransIndex(), -1);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                ASSERT_EQ(ColourAt(image, x, y), ExpectedPngColour(c, x, y)) << "at " << x << "," << y;
                if (c.colourType == PNG_COLOR_TYPE_PALETTE) {
                    ASSERT_EQ(IndexAt(image, x, y), Sample(x, y, 0, c.bitDepth));
                }
            }
        if (c.colourType == PNG_COLOR_TYPE_GRAY || c.colourType == PNG_COLOR_TYPE_GRAY_ALPHA) {
            // A grey picture has the palette in which entry i is grey i, so its index is the grey
            // itself.
            for (int i = 0; i < 256; ++i) ASSERT_EQ(image.GetPaletteColor(uint8_t(i)).green, i);
        }
        if (c.colourType == PNG_COLOR_TYPE_PALETTE && c.bitDepth == 2) {
            // Four file colours, then black entries up to the 16 of a 4-bit picture.
            EXPECT_EQ(image.GetNumColors(), 16u);
            EXPECT_EQ(image.GetPaletteColor(3).red, PaletteColour(3).red);
            EXPECT_EQ(image.GetPaletteColor(4).red, 0);
            EXPECT_EQ(image.GetPaletteColor(4).green, 0);
        }
    }
}

// Transparency in a palette can be kept as an index when a single entry is fully clear. With {0,
// 0} there are two, so neither becomes the index and both turn white; with {255, 128} there is
// none, and entry 1 is blended.
TEST(DecodePng, TransparentIndexOnlyForExactlyOneClearEntry) {
    struct Case {
        Bytes alpha;
        int expected;
    } cases[] = {{{255, 0, 128}, 1}, {{0}, 0}, {{255, 255, 255, 0}, 3}, {{0, 0}, -1}, {{255, 128}, -1}};
    for (const auto& c : cases) {
        PngSpec shape = MakePngSpec({PNG_COLOR_TYPE_PALETTE, 4, false}, 5, 3);
        shape.alpha = c.alpha;
        const Bytes file = WritePng(shape);
        CxImage image;
        ASSERT_TRUE(image.Decode(file.data(), file.size(), ImageTypePng));
        EXPECT_EQ(image.GetTransIndex(), c.expected) << testing::PrintToString(c.alpha);
        // Every other entry that is not opaque is blended with white; the rest keep their colour.
        for (int i = 0; i < 16; ++i) {
            const png_color p = PaletteColour(uint32_t(i));
            // Entries past the end of the list are opaque. The transparent entry is treated as
            // opaque as well, because its own colour must survive: for {255, 0, 128} entry 1 is
            // unchanged and entry 2 is blended at 128.
            const int a = i < int(c.alpha.size()) && i != c.expected ? c.alpha[size_t(i)] : 255;
            const CxPaletteEntry e = image.GetPaletteColor(uint8_t(i));
            EXPECT_EQ((Bgr{e.blue, e.green, e.red}), (Bgr{OverWhite(p.blue, a), OverWhite(p.green, a), OverWhite(p.red, a)}))
                << "entry " << i << " of " << testing::PrintToString(c.alpha);
        }
    }
}

TEST(DecodePng, ResolutionFromPhys) {
    // The file counts pixels per metre: 3780 * 0.0254 is 96.01, and 11811 * 0.0254 is a little
    // less than 300. The second shows that the result is rounded and not cut off.
    for (auto [ppm, dpi] : {std::pair{3780u, 96u}, std::pair{11811u, 300u}}) {
        PngSpec shape = MakePngSpec({PNG_COLOR_TYPE_RGB, 8, false}, 2, 2);
        shape.ppm = ppm;
        const Bytes file = WritePng(shape);
        CxImage image;
        ASSERT_TRUE(image.Decode(file.data(), file.size(), ImageTypePng));
        EXPECT_EQ(image.GetXDPI(), dpi);
        EXPECT_EQ(image.GetYDPI(), dpi);
    }
}

// ==================================================================== GIF

TEST(DecodeGif, ImagesWithPalettesInterlaceAndTransparency) {
    // The depth follows the table in force and not the global one: the image with a local table of
    // 16 colours has 4 bits although the global table has 256.
    struct Case {
        const char* name;
        int globalColours, localColours;
        bool interlace;
        int transparent;
        uint32_t expectedBpp;
    } cases[] = {
        {"87a, 256 colours", 256, 0, false, -1, 8},
        {"89a with transparency", 256, 0, false, 5, 8},
        {"interlaced", 256, 0, true, -1, 8},
        {"local table wins", 256, 16, false, -1, 4},
        {"two colours", 2, 0, true, 1, 1},
        {"sixteen colours", 16, 0, false, -1, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GifSpec shape;
        shape.screenW = shape.w = 21;
        shape.screenH = shape.h = 19;  // more rows than one interlace pass
        shape.global = GifColours(c.globalColours, 1);
        if (c.localColours) shape.local = GifColours(c.localColours, 9);
        shape.interlace = c.interlace;
        shape.transparent = c.transparent;
        const int colours = c.localColours ? c.localColours : c.globalColours;
        // The remainder keeps each index inside the table in force, even for two colours.
        for (uint32_t y = 0; y < shape.h; ++y)
            for (uint32_t x = 0; x < shape.w; ++x) shape.pixels.push_back(uint8_t((x * 7 + y * 13) % colours));
        const Bytes file = WriteGif(shape);
        // Confirms that the writer produced the version the case is meant to try.
        ASSERT_EQ(std::string(file.begin(), file.begin() + 6), c.transparent >= 0 ? "GIF89a" : "GIF87a");

        CxImage image;
        ASSERT_TRUE(image.Decode(file.data(), file.size(), ImageTypeGif));
        ASSERT_EQ(image.GetWidth(), shape.w);
        ASSERT_EQ(image.GetHeight(), shape.h);
        EXPECT_EQ(image.GetBpp(), c.expectedBpp);
        EXPECT_EQ(image.GetTransIndex(), c.transparent);
        const auto& table = c.localColours ? shape.local : shape.global;
        for (int i = 0; i < colours; ++i) {
            const CxPaletteEntry e = image.GetPaletteColor(uint8_t(i));
            ASSERT_EQ((Bgr{e.blue, e.green, e.red}), (Bgr{table[i].Blue, table[i].Green, table[i].Red})) << i;
        }
        // Indices are compared and not colours, so a decoder that reordered the palette would be
        // caught too.
        for (uint32_t y = 0; y < shape.h; ++y)
            for (uint32_t x = 0; x < shape.w; ++x) ASSERT_EQ(IndexAt(image, x, y), shape.pixels[y * shape.w + x]) << x << "," << y;
    }
}

TEST(DecodeGif, SmallImageSitsOnTheScreenAtItsPosition) {
    GifSpec shape;
    shape.screenW = 10;
    shape.screenH = 8;
    shape.global = GifColours(256, 0);
    shape.background = 3;
    shape.left = 4;
    shape.top = 2;
    shape.w = 3;
    shape.h = 5;
    for (uint32_t i = 0; i < 15; ++i) shape.pixels.push_back(uint8_t(100 + i));
    const Bytes file = WriteGif(shape);
    CxImage image;
    ASSERT_TRUE(image.Decode(file.data(), file.size(), ImageTypeGif));
    ASSERT_EQ(image.GetWidth(), 10u);
    ASSERT_EQ(image.GetHeight(), 8u);
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 10; ++x) {
            const bool inside = x >= 4 && x < 7 && y >= 2 && y < 7;
            // Inside the image the index counts up row by row: at (5, 3) it is 100 + 1 * 3 + 1 =
            // 104. Outside, the screen shows the background index 3.
            ASSERT_EQ(IndexAt(image, x, y), inside ? 100 + (y - 2) * 3 + (x - 4) : 3) << x << "," << y;
        }
}

// ==================================================================== JPEG

TEST(DecodeJpeg, GreyColourAndCmyk) {
    const uint32_t w = 16, h = 16;
    // Flat 8 x 8 blocks survive quality 100 almost exactly.
    auto block = [](uint32_t x, uint32_t y) { return (x / 8) + 2 * (y / 8); };
    // Block numbers run 0, 1 in the upper half and 2, 3 in the lower, so a picture turned upside
    // down or mirrored does not match.
    const int greys[4] = {10, 90, 170, 250};
    const Bgr colours[4] = {{200, 30, 10}, {20, 220, 60}, {90, 90, 240}, {255, 255, 255}};

    Bytes grey, rgb, cmyk;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t k = block(x, y);
            grey.push_back(uint8_t(greys[k]));
            rgb.insert(rgb.end(), {uint8_t(colours[k].r), uint8_t(colours[k].g), uint8_t(colours[k].b)});
            // Adobe's inverted CMYK with no black: the stored bytes are red, green, blue, 255.
            cmyk.insert(cmyk.end(), {uint8_t(colours[k].r), uint8_t(colours[k].g), uint8_t(colours[k].b), 255});
        }
    // The same four colours go in as plain, progressive and CMYK files and must come out as the
    // same 24-bit picture. The grey file stays at 8 bits.
    struct Case {
        const char* name;
        Bytes file;
        uint32_t bpp;
    } cases[] = {
        {"grey", WriteJpeg(w, h, 1, JCS_GRAYSCALE, grey), 8},
        {"colour", WriteJpeg(w, h, 3, JCS_RGB, rgb), 24},
        {"progressive colour", WriteJpeg(w, h, 3, JCS_RGB, rgb, 0, 0, true), 24},
        {"cmyk", WriteJpeg(w, h, 4, JCS_CMYK, cmyk), 24},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CxImage image;
        ASSERT_TRUE(image.Decode(c.file.data(), c.file.size(), ImageTypeJpeg));
        ASSERT_EQ(image.GetBpp(), c.bpp);
        ASSERT_EQ(image.GetWidth(), w);
        if (c.bpp == 8) {
            for (int i = 0; i < 256; ++i) ASSERT_EQ(image.GetPaletteColor(uint8_t(i)).red, i);
        }
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                const uint32_t k = block(x, y);
                const Bgr want = c.bpp == 8 ? Bgr{greys[k], greys[k], greys[k]} : colours[k];
                const Bgr got = ColourAt(image, x, y);
                // JPEG is lossy and converts the colours on the way, so the values may be off by a
                // few steps even in flat blocks.
                ASSERT_NEAR(got.b, want.b, 3) << x << "," << y;
                ASSERT_NEAR(got.g, want.g, 3) << x << "," << y;
                ASSERT_NEAR(got.r, want.r, 3) << x << "," << y;
            }
    }
}

// Unit 2 is per centimetre: 118 * 2.54 is 299.72, which rounds to 300. Unit 0 gives no resolution,
// and the picture then has 96.
TEST(DecodeJpeg, ResolutionFromJfif) {
    const Bytes pixels(8 * 8, 128);
    struct Case {
        int unit, density;
        uint32_t dpi;
    } cases[] = {{1, 300, 300}, {2, 118, 300}, {0, 1, 96}};
    for (const auto& c : cases) {
        const Bytes file = WriteJpeg(8, 8, 1, JCS_GRAYSCALE, pixels, c.unit, c.density);
        CxImage image;
        ASSERT_TRUE(image.Decode(file.data(), file.size(), ImageTypeJpeg));
        EXPECT_EQ(image.GetXDPI(), c.dpi) << c.unit;
    }
}

// ==================================================================== TIFF

namespace {

TiffSpec PaletteTiff(uint32_t w, uint32_t h, uint16_t bits, uint32_t tile) {
    TiffSpec shape;
    shape.w = w;
    shape.h = h;
    shape.photometric = PHOTOMETRIC_PALETTE;
    shape.bits = bits;
    shape.samples = 1;
    shape.tile = tile;
    shape.compression = COMPRESSION_LZW;
    // The colour map has 16-bit channels. Times 257 repeats the byte, so the decoder's 8-bit value
    // is known exactly.
    for (uint32_t i = 0; i < (1u << bits); ++i) {
        shape.red.push_back(uint16_t(i * 7 % 256 * 257));
        shape.green.push_back(uint16_t((255 - i) * 257));
        shape.blue.push_back(uint16_t(i * 3 % 256 * 257));
    }
    const uint32_t mask = (1u << bits) - 1;
    for (uint32_t y = 0; y < h; ++y) {
        std::vector<uint32_t> row;
        for (uint32_t x = 0; x < w; ++x) row.push_back((x * 5 + y * 3) & mask);
        // Each row is packed by itself and so starts on a new byte, as the row length in WriteTiff
        // assumes.
        const Bytes packed = PackRow(row, bits);
        shape.pixels.insert(shape.pixels.end(), packed.begin(), packed.end());
    }
    return shape;
}

// Uses the 8-bit pattern of the PNG tests; with alpha the last sample comes from AlphaSample.
// ExpectedTiffColour reads its values back from these pixels.
TiffSpec ColourTiff(uint32_t w, uint32_t h, uint16_t photometric, uint16_t samples, bool alpha) {
    TiffSpec shape;
    shape.w = w;
    shape.h = h;
    shape.photometric = photometric;
    shape.samples = samples;
    shape.alpha = alpha;
    shape.compression = COMPRESSION_LZW;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (uint32_t c = 0; c < samples; ++c)
                shape.pixels.push_back(uint8_t(alpha && c + 1 == samples ? AlphaSample(x, y, 8) : Sample(x, y, c, 8)));
    return shape;
}

Bgr ExpectedTiffColour(const TiffSpec& shape, uint32_t x, uint32_t y) {
    const uint8_t* p = &shape.pixels[(size_t(y) * shape.w + x) * shape.samples];
    if (shape.photometric == PHOTOMETRIC_MINISBLACK) return Bgr{p[0], p[0], p[0]};
    if (!shape.alpha) return Bgr{p[2], p[1], p[0]};
    // libtiff premultiplies, rounding, before the picture composites onto white.
    const int a = p[3];
    // The product is rounded first and the white part added after. A channel of 200 at alpha 128
    // gives (25600 + 127) / 255 = 100, plus 127 makes 227.
    auto channel = [&](int c) { return std::min(255, (c * a + 127) / 255 + 255 - a); };
    return Bgr{channel(p[2]), channel(p[1]), channel(p[0])};
}

}  // namespace

TEST(DecodeTiff, PalettePicturesBecomeEightBit) {
    // 37 pixels of 4 bits or 1 bit do not fill whole bytes, and 37 x 29 is no multiple of the
    // 16-pixel tile, so rows and tiles with unused ends are covered.
    struct Case {
        uint16_t bits;
        uint32_t tile;
        bool bigEndian;
    } cases[] = {{8, 0, false}, {4, 0, true}, {1, 0, false}, {8, 16, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, tile " << c.tile);
        TiffSpec shape = PaletteTiff(37, 29, c.bits, c.tile);
        shape.bigEndian = c.bigEndian;
        const Bytes file = WriteTiff(shape);
        CxImage image;
        ASSERT_TRUE(image.Decode(file.data(), file.size(), ImageTypeTiff));
        ASSERT_EQ(image.GetBpp(), 8u);
        ASSERT_EQ(image.GetWidth(), 37u);
        ASSERT_EQ(image.GetHeight(), 29u);
        const uint32_t mask = (1u << c.bits) - 1;
        // The file's index values must survive the widening to 8 bits; a 4-bit 15 stays 15 and is
        // not scaled.
        for (uint32_t y = 0; y < 29; ++y)
            for (uint32_t x = 0; x < 37; ++x) ASSERT_EQ(IndexAt(image, x, y), (x * 5 + y * 3) & mask) << x << "," << y;
        for (uint32_t i = 0; i <= mask; ++i) {
            const CxPaletteEntry e = image.GetPaletteColor(uint8_t(i));
            ASSERT_EQ((Bgr{e.blue, e.green, e.red}), (Bgr{int(i * 3 % 256), int(255 - i), int(i * 7 % 256)})) << i;
        }
        // An 8-bit picture has 256 entries, and those the file does not fill are black. The green
        // of the file's entries is 255 - i, so it cannot be 0 at these depths by chance.
        if (mask < 255) {
            EXPECT_EQ(image.GetPaletteColor(uint8_t(mask + 1)).green, 0);
        }
    }
}

TEST(DecodeTiff, GreyBecomesEightBitColourTwentyFourBit) {
    struct Case {
        const char* name;
        TiffSpec shape;
        uint32_t bpp;
    } cases[] = {
        {"rgb", ColourTiff(23, 17, PHOTOMETRIC_RGB, 3, false), 24},
        {"rgba over white", ColourTiff(23, 17, PHOTOMETRIC_RGB, 4, true), 24},
        {"grey", ColourTiff(23, 17, PHOTOMETRIC_MINISBLACK, 1, false), 8},
        {"tiled rgb", ColourTiff(40, 33, PHOTOMETRIC_RGB, 3, false), 24},
    };
    // These two lines go by position in the table, so a new case belongs at its end. At 40 x 33
    // the tiles of 16 are cut off on the right and at the bottom.
    cases[3].shape.tile = 16;
    cases[0].shape.bigEndian = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = WriteTiff(c.shape);
        CxImage image;
        ASSERT_TRUE(image.Decode(file.data(), file.size(), ImageTypeTiff));
        ASSERT_EQ(image.GetBpp(), c.bpp);
        ASSERT_EQ(image.GetWidth(), c.shape.w);
        ASSERT_EQ(image.GetHeight(), c.shape.h);
        for (uint32_t y = 0; y < c.shape.h; ++y)
            for (uint32_t x = 0; x < c.shape.w; ++x)
                ASSERT_EQ(ColourAt(image, x, y), ExpectedTiffColour(c.shape, x, y)) << x << "," << y;
    }
}

TEST(DecodeTiff, JpegCompressedYCbCr) {
    // Each colour fills a column 8 pixels wide, the width of a JPEG block, so no block contains an
    // edge. The 40 rows make strips of 16, 16 and 8.
    TiffSpec shape;
    shape.w = 24;
    shape.h = 40;
    shape.compression = COMPRESSION_JPEG;
    const Bgr colours[3] = {{200, 30, 10}, {20, 220, 60}, {90, 90, 240}};
    for (uint32_t y = 0; y < shape.h; ++y)
        for (uint32_t x = 0; x < shape.w; ++x) {
            const Bgr c = colours[x / 8];
            shape.pixels.insert(shape.pixels.end(), {uint8_t(c.r), uint8_t(c.g), uint8_t(c.b)});
        }
    const Bytes file = WriteTiff(shape);
    CxImage image;
    ASSERT_TRUE(image.Decode(file.data(), file.size(), ImageTypeTiff));
    ASSERT_EQ(image.GetBpp(), 24u);
    for (uint32_t y = 0; y < shape.h; ++y)
        for (uint32_t x = 0; x < shape.w; ++x) {
            const Bgr got = ColourAt(image, x, y), want = colours[x / 8];
            ASSERT_NEAR(got.b, want.b, 3) << x << "," << y;
            ASSERT_NEAR(got.g, want.g, 3) << x << "," << y;
            ASSERT_NEAR(got.r, want.r, 3) << x << "," << y;
        }
}

// Wide enough that the RGBA reader works in more than one band.
TEST(DecodeTiff, RowsStayInOrderAcrossBands) {
    const uint32_t w = 4200, h = 1100;
    TiffSpec shape;
    shape.w = w;
    shape.h = h;
    shape.compression = COMPRESSION_LZW;
    shape.pixels.resize(size_t(w) * h * 3);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            // Red and green hold the row number and blue the low byte of the column, so a row in
            // the wrong place names itself. Row 1000 is red 232, green 3.
            uint8_t* p = &shape.pixels[(size_t(y) * w + x) * 3];
            p[0] = uint8_t(y);
            p[1] = uint8_t(y >> 8);
            p[2] = uint8_t(x);
        }
    const Bytes file = WriteTiff(shape);
    CxImage image;
    ASSERT_TRUE(image.Decode(file.data(), file.size(), ImageTypeTiff));
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x : {0u, 1234u, w - 1})
            ASSERT_EQ(ColourAt(image, x, y), (Bgr{int(x & 0xFF), int(y >> 8), int(y & 0xFF)})) << x << "," << y;
}

namespace {

// Offsets of the stored tiles, read back with libtiff.
std::vector<uint64_t> TileOffsets(const Bytes& file) {
    testdata::TempDir dir;
    testdata::WriteFile(dir / "t.tif", file);
    TIFF* tif = TIFFOpen((dir / "t.tif").string().c_str(), "r");
    std::vector<uint64_t> offsets;
    uint64_t* stored = nullptr;
    // The array belongs to libtiff and goes away with TIFFClose, so it is copied before. A file
    // that cannot be opened gives an empty list.
    if (tif && TIFFGetField(tif, TIFFTAG_TILEOFFSETS, &stored) && stored)
        offsets.assign(stored, stored + TIFFNumberOfTiles(tif));
    if (tif) TIFFClose(tif);
    return offsets;
}

}  // namespace

// A picture is decoded in pieces on every core: rows of tiles (cut across where the RGBA
// buffer would grow large), groups of strips. Any number of threads gives the one picture,
// also into pixels kept in a file, and a damaged file is refused with its first damage.
TEST(DecodeTiff, PiecesOnAnyThreadsMakeOnePicture) {
    const uint32_t w = 1300, h = 600;
    // The three channels together depend on both coordinates across the whole width and height, so
    // a piece put down in the wrong place shows.
    auto colour = [](uint32_t x, uint32_t y) { return Bgr{int(x & 0xFF), int(((x >> 8) | (y << 3)) & 0xFF), int(y & 0xFF)}; };
    auto index = [](uint32_t x, uint32_t y) { return uint8_t((x * x / 3 + y) & 0xFF); };
    TiffSpec rgb;
    rgb.w = w;
    rgb.h = h;
    rgb.compression = COMPRESSION_LZW;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const Bgr c = colour(x, y);
            rgb.pixels.insert(rgb.pixels.end(), {uint8_t(c.r), uint8_t(c.g), uint8_t(c.b)});
        }
    // The helper gives the tags and the colour map; its pixels are then replaced. At 8 bits there
    // is one byte a pixel and no padding, so y * w + x is the position.
    TiffSpec palette = PaletteTiff(w, h, 8, 0);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) palette.pixels[size_t(y) * w + x] = index(x, y);
    struct Case {
        const char* name;
        TiffSpec shape;
        uint32_t tile;
    } cases[] = {{"rgb tiles", rgb, 256}, {"rgb strips", rgb, 0}, {"palette tiles", palette, 128},
                 {"palette strips", palette, 0}};
    testdata::TempDir dir;
    for (Case& c : cases) {
        c.shape.tile = c.tile;
        c.shape.compression = COMPRESSION_ADOBE_DEFLATE;  // its messages say where the damage is
        // The file is made once for each case and then decoded with every number of threads, so
        // the runs differ in nothing but the decoding.
        const Bytes file = WriteTiff(c.shape);
        const bool isPalette = c.shape.photometric == PHOTOMETRIC_PALETTE;
        for (const unsigned threads : {1u, 2u, 3u, 8u})
            for (const bool inFile : {false, true}) {
                SCOPED_TRACE(testing::Message() << c.name << ", " << threads << " threads" << (inFile ? ", in a file" : ""));
                testdata::ThreadCountScope scope(threads);
                // A threshold of 1 sends the pixels to a file in the test's directory; otherwise
                // the threshold in force is kept. The check on PixelsInFile shows that the wanted
                // kind of storage was really used.
                testdata::PixelFileScope pixels(inFile ? 1 : GetPixelFileThreshold(), dir.path());
                CxImage image;
                ASSERT_TRUE(image.Decode(file.data(), file.size(), ImageTypeTiff));
                ASSERT_EQ(image.PixelsInFile(), inFile);
                for (uint32_t y = 0; y < h; ++y)
                    for (uint32_t x = 0; x < w; ++x) {
                        if (isPalette) ASSERT_EQ(IndexAt(image, x, y), index(x, y)) << x << "," << y;
                        else ASSERT_EQ(ColourAt(image, x, y), colour(x, y)) << x << "," << y;
                    }
            }
        // The part below needs tile offsets, which files made of strips do not have.
        if (!c.tile) continue;
        // Two tiles in different rows of tiles made undecodable; libtiff's message names the
        // row, and the first damaged tile's message is the one given.
        const std::vector<uint64_t> offsets = TileOffsets(file);
        // Tiles in a row, rounded up: 1300 pixels take 6 tiles of 256. The spoilt tiles are then 7
        // and 14, the second in the second row and the third in the third; three rows give 18
        // tiles, so both exist.
        const uint64_t across = (w + c.tile - 1) / c.tile;
        ASSERT_GT(offsets.size(), 2 * across + 2);
        auto spoil = [&](Bytes& bytes, uint64_t tileIndex) {
            // Overwriting the first 64 bytes destroys the start of the deflate stream, so the tile
            // cannot be decoded at all.
            std::fill_n(bytes.begin() + offsets[tileIndex], 64, 0xFF);
        };
        // Besides fetching the text, this checks in each run that the file is refused as a bad
        // picture and that no picture is left behind.
        auto message = [&](const Bytes& bytes) {
            CxImage image;
            const Status status = image.Decode(bytes.data(), bytes.size(), ImageTypeTiff);
            EXPECT_EQ(status.reason(), Reason::BadPicture);
            EXPECT_FALSE(image.IsValid());
            return status.Message();
        };
        Bytes first = file, second = file, both = file;
        spoil(first, across + 1);
        spoil(second, 2 * across + 2);
        spoil(both, across + 1);
        spoil(both, 2 * across + 2);
        std::string firstMessage, secondMessage;
        {
            // The reference messages come from files with one damaged tile, decoded on a single
            // thread, so the order of threads has no part in them.
            testdata::ThreadCountScope scope(1);
            firstMessage = message(first);
            secondMessage = message(second);
        }
        // If both places gave the same text, the comparison below would pass whichever tile was
        // reported.
        ASSERT_NE(firstMessage, secondMessage) << "the damage cannot be told apart";
        for (const unsigned threads : {1u, 2u, 3u, 8u}) {
            testdata::ThreadCountScope scope(threads);
            // Which thread meets its damage first changes from run to run, so a dependence on
            // timing might not show in one try.
            for (int run = 0; run < 5; ++run) EXPECT_EQ(message(both), firstMessage) << c.name << ", " << threads << " threads";
        }
    }
}

TEST(DecodeTiff, ResolutionInInchesOrCentimetres) {
    // 118.11 per centimetre times 2.54 is just under 300 and rounds up to it. A number without a
    // unit says nothing about size, so 72 is ignored and 96 used.
    struct Case {
        float resolution;
        uint16_t unit;
        uint32_t dpi;
    } cases[] = {{300, RESUNIT_INCH, 300}, {118.11f, RESUNIT_CENTIMETER, 300}, {72, RESUNIT_NONE, 96}};
    for (const auto& c : cases) {
        TiffSpec shape = ColourTiff(3, 3, PHOTOMETRIC_RGB, 3, false);
        shape.resolution = c.resolution;
        shape.unit = c.unit;
        const Bytes file = WriteTiff(shape);
        CxImage image;
        ASSERT_TRUE(image.Decode(file.data(), file.size(), ImageTypeTiff));
        EXPECT_EQ(image.GetXDPI(), c.dpi) << c.unit;
        EXPECT_EQ(image.GetYDPI(), c.dpi) << c.unit;
    }
}

// ==================================================================== BMP

namespace {

// Packs the colour as 0x00RRGGBB, red and blue wrapping in their byte. Index 5 gives red 35, green
// 250, blue 15, or 0x23FA0F.
uint32_t BmpPaletteColour(uint32_t i) { return ((i * 7 & 0xFF) << 16) | ((255 - i) << 8) | (i * 3 & 0xFF); }

// A palette bitmap of w x h whose index at picture (x, y) is (x + 2y) mod 2^bpp.
DibSpec PaletteDib(int32_t w, int32_t h, uint16_t bpp) {
    DibSpec s;
    s.w = w;
    s.h = h;
    s.bpp = bpp;
    for (uint32_t i = 0; i < (1u << bpp); ++i) s.palette.push_back(BmpPaletteColour(i));
    // A negative height marks the row order, so the number of rows is its absolute value.
    const uint32_t rows = uint32_t(std::abs(h));
    std::vector<std::vector<uint32_t>> stored;
    for (uint32_t r = 0; r < rows; ++r) {
        const uint32_t y = h < 0 ? r : rows - 1 - r;  // picture row of stored row r
        std::vector<uint32_t> row;
        for (uint32_t x = 0; x < uint32_t(w); ++x) row.push_back((x + 2 * y) & ((1u << bpp) - 1));
        stored.push_back(row);
    }
    s.pixels = PackDibRows(stored, bpp);
    return s;
}

// True-colour bitmap: `encode` turns a colour into the stored value of bpp bits.
DibSpec ColourDib(int32_t w, int32_t h, uint16_t bpp, const std::function<uint32_t(Bgr)>& encode) {
    DibSpec s;
    s.w = w;
    s.h = h;
    s.bpp = bpp;
    const uint32_t rows = uint32_t(std::abs(h));
    std::vector<std::vector<uint32_t>> stored;
    for (uint32_t r = 0; r < rows; ++r) {
        const uint32_t y = h < 0 ? r : rows - 1 - r;
        std::vector<uint32_t> row;
        // Blue follows x, green y and red their sum. The test of true-colour depths repeats these
        // three formulas for its expectation, so they have to change together.
        for (uint32_t x = 0; x < uint32_t(w); ++x) row.push_back(encode(Bgr{int(x * 40 % 256), int(y * 60 % 256), int((x + y) * 25 % 256)}));
        stored.push_back(row);
    }
    s.pixels = PackDibRows(stored, bpp);
    return s;
}

// Spreads a value of the given number of bits over 0 to 255, rounding to the nearest. A 5-bit 16
// gives (4080 + 15) / 31 = 132, and 31 gives 255.
int Scale(int v, int bits) { return (v * 255 + ((1 << bits) - 1) / 2) / ((1 << bits) - 1); }

}  // namespace

TEST(DecodeBmp, PaletteDepthsBothRowOrders) {
    for (uint16_t bpp : {1, 4, 8})
        for (int32_t sign : {1, -1}) {
            SCOPED_TRACE(testing::Message() << bpp << " bits, " << (sign > 0 ? "bottom-up" : "top-down"));
            DibSpec shape = PaletteDib(11, 5 * sign, bpp);
            // 11811 pixels per metre are 300 dots per inch after rounding.
            shape.ppm = 11811;
            const Bytes file = Bmp(shape);
            CxImage image;
            ASSERT_TRUE(image.Decode(file.data(), file.size(), ImageTypeBmp));
            ASSERT_EQ(image.GetBpp(), uint32_t(bpp));
            ASSERT_EQ(image.GetHeight(), 5u);
            EXPECT_EQ(image.GetXDPI(), 300u);
            // The expectation is the same for both signs: the order of the stored rows must not be
            // visible in the picture.
            for (uint32_t y = 0; y < 5; ++y)
                for (uint32_t x = 0; x < 11; ++x) ASSERT_EQ(IndexAt(image, x, y), (x + 2 * y) & ((1u << bpp) - 1));
            const uint32_t c = BmpPaletteColour(1);
            EXPECT_EQ(image.GetPaletteColor(1).red, c >> 16);
            EXPECT_EQ(image.GetPaletteColor(1).blue, c & 0xFF);
        }
}

TEST(DecodeBmp, ShortPaletteAndOldHeader) {
    // colorsUsed 3: three file colours, then black.
    DibSpec shape = PaletteDib(6, 4, 8);
    // Brings the stored indices into the range of the three colours. The padding bytes are 0 and
    // stay 0, so the row layout is not disturbed.
    for (auto& row : shape.pixels) row %= 3;
    shape.palette.resize(3);
    shape.colorsUsed = 3;
    Bytes file = Bmp(shape);
    CxImage image;
    ASSERT_TRUE(image.Decode(file.data(), file.size(), ImageTypeBmp));
    EXPECT_EQ(image.GetPaletteColor(2).red, BmpPaletteColour(2) >> 16);
    EXPECT_EQ(image.GetPaletteColor(3).green, 0);
    EXPECT_EQ(IndexAt(image, 1, 0), 1);

    // The 12-byte header with 3-byte palette entries.
    DibSpec core = PaletteDib(7, 3, 4);
    core.headerSize = 12;
    file = Bmp(core);
    ASSERT_TRUE(image.Decode(file.data(), file.size(), ImageTypeBmp));
    ASSERT_EQ(image.GetBpp(), 4u);
    // Row 2 is the last of three and therefore the first one stored, so this also tells that the
    // old header is read bottom-up.
    for (uint32_t x = 0; x < 7; ++x) EXPECT_EQ(IndexAt(image, x, 2), (x + 4) & 15);
    EXPECT_EQ(image.GetPaletteColor(5).red, BmpPaletteColour(5) >> 16);
}

TEST(DecodeBmp, TrueColourDepthsAndMasks) {
    // encode makes the stored value and expect says what is left of the colour. At 5 bits a
    // channel of 200 is stored as 25 and comes back as 206. The plain 32-bit case fills the fourth
    // byte with 0x5A, which must have no effect.
    struct Case {
        const char* name;
        uint16_t bpp;
        uint32_t compression, headerSize;
        std::vector<uint32_t> masks;
        std::function<uint32_t(Bgr)> encode;
        std::function<Bgr(Bgr)> expect;
    } cases[] = {
        {"24", 24, 0, 40, {}, [](Bgr c) { return uint32_t(c.b | c.g << 8 | c.r << 16); }, [](Bgr c) { return c; }},
        {"32 plain", 32, 0, 40, {}, [](Bgr c) { return uint32_t(c.b | c.g << 8 | c.r << 16 | 0x5A000000); },
         [](Bgr c) { return c; }},
        {"16 default 555", 16, 0, 40, {},
         [](Bgr c) { return uint32_t((c.r >> 3) << 10 | (c.g >> 3) << 5 | c.b >> 3); },
         [](Bgr c) { return Bgr{Scale(c.b >> 3, 5), Scale(c.g >> 3, 5), Scale(c.r >> 3, 5)}; }},
        {"16 bitfields 565", 16, 3, 40, {0xF800, 0x07E0, 0x001F},
         [](Bgr c) { return uint32_t((c.r >> 3) << 11 | (c.g >> 2) << 5 | c.b >> 3); },
         [](Bgr c) { return Bgr{Scale(c.b >> 3, 5), Scale(c.g >> 2, 6), Scale(c.r >> 3, 5)}; }},
        {"32 bitfields reversed, v4 header", 32, 3, 108, {0x000000FF, 0x0000FF00, 0x00FF0000},
         [](Bgr c) { return uint32_t(c.r | c.g << 8 | c.b << 16); }, [](Bgr c) { return c; }},
    };
    for (const auto& c : cases)
        for (int32_t sign : {1, -1}) {
            SCOPED_TRACE(testing::Message() << c.name << (sign > 0 ? " bottom-up" : " top-down"));
            DibSpec shape = ColourDib(5, 4 * sign, c.bpp, c.encode);
            // ColourDib leaves the header at 40 bytes without compression or masks; these lines
            // set what the case needs before the file is put together.
            shape.compression = c.compression;
            shape.headerSize = c.headerSize;
            shape.masks = c.masks;
            const Bytes file = Bmp(shape);
            CxImage image;
            ASSERT_TRUE(image.Decode(file.data(), file.size(), ImageTypeBmp));
            ASSERT_EQ(image.GetBpp(), 24u);
            for (uint32_t y = 0; y < 4; ++y)
                for (uint32_t x = 0; x < 5; ++x)
                    ASSERT_EQ(ColourAt(image, x, y), c.expect(Bgr{int(x * 40 % 256), int(y * 60 % 256), int((x + y) * 25 % 256)}))
                        << x << "," << y;
        }
}

TEST(DecodeBmp, RunLengthEncoded) {
    // In the first stream 3, 5 is a run of three; 0, 3 announces three single indices and a
    // padding byte; 0, 0 ends the row. After 1, 9 the code 0, 2, 3, 1 moves 3 right and 1 up, so
    // the two 8s land in columns 4 and 5 of the top row, and skipped pixels are 0. In the 4-bit
    // stream 3, 0xAB alternates between the halves and gives 10, 11, 10.
    struct Case {
        const char* name;
        uint16_t bpp;
        uint32_t compression;
        int32_t w, h;
        Bytes stream;
        std::vector<std::vector<uint8_t>> storageRows;  // expected, bottom row first
    } cases[] = {
        {"rle8 runs, absolute, delta", 8, 1, 6, 3,
         {3, 5, 0, 3, 1, 2, 3, 0, 0, 0, 1, 9, 0, 2, 3, 1, 2, 8, 0, 1},
         {{5, 5, 5, 1, 2, 3}, {9, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 8, 8}}},
        {"rle4 runs and absolute", 4, 2, 8, 2,
         {3, 0xAB, 0, 5, 0x12, 0x34, 0x50, 0, 0, 0, 0, 1},
         {{10, 11, 10, 1, 2, 3, 4, 5}, {0, 0, 0, 0, 0, 0, 0, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DibSpec shape = PaletteDib(c.w, c.h, c.bpp);
        shape.compression = c.compression;
        // The codes replace the packed rows; Dib takes the size field from this member, so header
        // and data agree.
        shape.pixels = c.stream;
        const Bytes file = Bmp(shape);
        CxImage image;
        ASSERT_TRUE(image.Decode(file.data(), file.size(), ImageTypeBmp));
        ASSERT_EQ(image.GetBpp(), uint32_t(c.bpp));
        for (uint32_t y = 0; y < uint32_t(c.h); ++y)
            for (uint32_t x = 0; x < uint32_t(c.w); ++x) ASSERT_EQ(image.GetPixelIndex(x, y), c.storageRows[y][x]) << x << "," << y;

        // Without its end-of-bitmap code, or with the last absolute run cut, the stream is refused.
        for (size_t cut : {size_t(2), size_t(6)}) {
            // Six bytes less leave the first stream ending in the move code 0, 2 without its two
            // distances, and the second inside its run of single indices.
            DibSpec shortSpec = shape;
            shortSpec.pixels.resize(c.stream.size() - cut);
            const Bytes shortFile = Bmp(shortSpec);
            EXPECT_FALSE(image.Decode(shortFile.data(), shortFile.size(), ImageTypeBmp)) << cut;
        }
    }
}

// ==================================================================== ICO

namespace {

// An icon entry: a bitmap of twice the height, colour rows then a 1-bit mask.
Bytes IconDib(uint32_t w, uint32_t h, uint16_t bpp, const std::function<uint32_t(uint32_t, uint32_t)>& pixel,
              const std::function<bool(uint32_t, uint32_t)>& masked) {
    DibSpec s;
    s.w = int32_t(w);
    // The header counts the rows of colour and of mask together, which is how an icon stores its
    // bitmap.
    s.h = int32_t(2 * h);
    s.bpp = bpp;
    if (bpp <= 8)
        for (uint32_t i = 0; i < (1u << bpp); ++i) s.palette.push_back(BmpPaletteColour(i));
    std::vector<std::vector<uint32_t>> colour, mask;
    for (uint32_t r = 0; r < h; ++r) {
        std::vector<uint32_t> row, maskRow;
        for (uint32_t x = 0; x < w; ++x) {
            // Stored rows start at the bottom, while the two callbacks are asked for picture
            // coordinates from the top.
            row.push_back(pixel(x, h - 1 - r));
            maskRow.push_back(masked(x, h - 1 - r) ? 1 : 0);
        }
        colour.push_back(row);
        mask.push_back(maskRow);
    }
    s.pixels = PackDibRows(colour, bpp);
    // Colour and mask are packed separately, because each has its own depth and with it its own
    // padding to 4 bytes.
    const Bytes m = PackDibRows(mask, 1);
    s.pixels.insert(s.pixels.end(), m.begin(), m.end());
    // An icon entry has no bitmap file header, so Dib is used here and not Bmp.
    return Dib(s);
}

}  // namespace

TEST(DecodeIco, PicksLargestThenDeepestEntry) {
    auto none = [](uint32_t, uint32_t) { return false; };
    // Each entry has a pattern of its own, so the pixel looked at later tells which one was taken.
    const Bytes small8 = IconDib(16, 16, 8, [](uint32_t x, uint32_t y) { return (x + y) & 0xFF; }, none);
    const Bytes big4 = IconDib(32, 32, 4, [](uint32_t x, uint32_t) { return x & 15; }, none);
    const Bytes big8 = IconDib(32, 32, 8, [](uint32_t x, uint32_t y) { return (x * y) & 0xFF; }, none);
    PngSpec pngSpec = MakePngSpec({PNG_COLOR_TYPE_RGB, 8, false}, 48, 48);
    const Bytes bigPng = WritePng(pngSpec);

    CxImage image;
    // The wanted entry is neither first here nor last in the second file, so taking an entry by
    // its position fails. Pixel (5, 3) is 15 in the 8-bit entry and would be 5 in the 4-bit one of
    // the same size.
    Bytes file = Ico({small8, big4, big8});
    ASSERT_TRUE(image.Decode(file.data(), file.size(), ImageTypeIco));
    ASSERT_EQ(image.GetWidth(), 32u);
    ASSERT_EQ(image.GetBpp(), 8u);
    EXPECT_EQ(IndexAt(image, 5, 3), 15);

    // Size counts before depth, and an entry holding a PNG competes with the bitmaps on equal
    // terms.
    file = Ico({big8, bigPng, small8});
    ASSERT_TRUE(image.Decode(file.data(), file.size(), ImageTypeIco));
    ASSERT_EQ(image.GetWidth(), 48u);
    ASSERT_EQ(image.GetBpp(), 24u);
    EXPECT_EQ(ColourAt(image, 7, 9), ExpectedPngColour({PNG_COLOR_TYPE_RGB, 8, false}, 7, 9));
}

TEST(DecodeIco, TransparentPartsOfTrueColourIconsBecomeWhite) {
    const uint32_t w = 9, h = 4;
    // With x up to 8 and y up to 3 the products reach 160 and 150, so no channel runs into the
    // next.
    auto colour = [](uint32_t x, uint32_t y) { return uint32_t(x * 20 | (y * 50) << 8 | 0x30 << 16); };
    // 24-bit with a mask on the odd columns.
    Bytes file = Ico({IconDib(w, h, 24, colour, [](uint32_t x, uint32_t) { return x % 2 == 1; })});
    CxImage image;
    ASSERT_TRUE(image.Decode(file.data(), file.size(), ImageTypeIco));
    ASSERT_EQ(image.GetHeight(), h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const Bgr want = x % 2 ? Bgr{255, 255, 255} : Bgr{int(x * 20), int(y * 50), 0x30};
            ASSERT_EQ(ColourAt(image, x, y), want) << x << "," << y;
        }

    // 32-bit with alpha: the alpha decides, the mask does not.
    auto withAlpha = [](uint32_t x, uint32_t y) { return uint32_t(200 | 100 << 8 | 50 << 16 | ((x + y) * 51 & 0xFF) << 24); };
    // The mask hides every pixel, so a decoder that obeyed it would give a white picture. By
    // alpha, a sum x + y of 2 has alpha 102 and blue comes out as 233.
    file = Ico({IconDib(w, h, 32, withAlpha, [](uint32_t, uint32_t) { return true; })});
    ASSERT_TRUE(image.Decode(file.data(), file.size(), ImageTypeIco));
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const int a = int((x + y) * 51 & 0xFF);
            ASSERT_EQ(ColourAt(image, x, y), (Bgr{OverWhite(200, a), OverWhite(100, a), OverWhite(50, a)})) << x << "," << y;
        }
}

// ==================================================================== bad input, all formats

namespace {

struct Fixture {
    const char* name;
    int type;
    Bytes file;
};

// Small intact files, one or more for each format, which the tests below cut or damage.
// CorruptedFilesAreRefusedQuietly looks some of them up by name, so a renamed entry has to be
// renamed there as well.
std::vector<Fixture> Fixtures() {
    std::vector<Fixture> f;
    f.push_back({"png", ImageTypePng, WritePng(MakePngSpec({PNG_COLOR_TYPE_RGB_ALPHA, 8, true}, 19, 13))});
    GifSpec gif;
    gif.screenW = gif.w = 30;
    gif.screenH = gif.h = 20;
    gif.global = GifColours(256, 2);
    gif.transparent = 4;
    for (uint32_t i = 0; i < 600; ++i) gif.pixels.push_back(uint8_t(i * 7 % 251));
    f.push_back({"gif", ImageTypeGif, WriteGif(gif)});
    Bytes rgb;
    for (uint32_t i = 0; i < 24 * 16 * 3; ++i) rgb.push_back(uint8_t(i * 13));
    f.push_back({"jpeg", ImageTypeJpeg, WriteJpeg(24, 16, 3, JCS_RGB, rgb)});
    f.push_back({"progressive jpeg", ImageTypeJpeg, WriteJpeg(24, 16, 3, JCS_RGB, rgb, 0, 0, true)});
    f.push_back({"tiff rgb", ImageTypeTiff, WriteTiff(ColourTiff(21, 14, PHOTOMETRIC_RGB, 3, false))});
    f.push_back({"tiff palette", ImageTypeTiff, WriteTiff(PaletteTiff(21, 14, 8, 0))});
    f.push_back({"bmp", ImageTypeBmp, Bmp(PaletteDib(13, 9, 8))});
    f.push_back({"ico", ImageTypeIco,
                 Ico({IconDib(16, 16, 8, [](uint32_t x, uint32_t) { return x; }, [](uint32_t, uint32_t) { return false; }),
                      IconDib(32, 32, 24, [](uint32_t x, uint32_t) { return x; }, [](uint32_t, uint32_t) { return false; })})});
    return f;
}

}  // namespace

// Refused, but for a JPEG file cut inside its compressed data, which libjpeg fills in, and a
// PNG file cut after its last row's data (both given with a warning, tested with the damage).
TEST(DecodeBadInput, TruncatedFilesAreRefused) {
    for (const Fixture& f : Fixtures()) {
        SCOPED_TRACE(f.name);
        CxImage image;
        // The whole file has to decode, or the refusals below would say nothing about the cutting.
        ASSERT_TRUE(DecodeCopy(image, f.file, f.file.size(), f.type));
        const size_t n = f.file.size();
        size_t dataStart = n;  // from here on a cut-off file gives a picture
        if (f.type == ImageTypeJpeg) {
            const size_t scan = size_t(std::search(f.file.begin(), f.file.end(), kJpegScan, kJpegScan + 2) - f.file.begin());
            // The two bytes after the marker give the segment's length, high byte first and
            // counting themselves. With three components it is 12, so the compressed data starts
            // 14 bytes after the marker.
            dataStart = scan + 2 + (size_t(f.file[scan + 2]) << 8 | f.file[scan + 3]);
        } else if (f.type == ImageTypePng) {
            // The end chunk begins four bytes before its type, with its length. A file cut there
            // or later has the data of all rows.
            dataStart = size_t(std::search(f.file.begin(), f.file.end(), kPngEnd, kPngEnd + 4) - f.file.begin()) - 4;
        }
        // The lengths are all below n, so formats whose dataStart was left at n must be refused at
        // every one. Subtracting 40 needs a file longer than that.
        for (size_t length : {size_t(1), size_t(6), size_t(12), size_t(30), n / 3, n / 2, n - 40, n - 2}) {
            const bool given = length >= dataStart;
            EXPECT_EQ(DecodeCopy(image, f.file, length, f.type), given) << "length " << length << " of " << n;
            // The same image object is used for each length, so a picture left over from an
            // earlier success would be noticed.
            EXPECT_EQ(image.IsValid(), given);
        }
    }
}

TEST(DecodeBadInput, CorruptedFilesAreRefusedQuietly) {
    auto find = [](const Bytes& b, std::initializer_list<uint8_t> pattern) {
        auto it = std::search(b.begin(), b.end(), pattern.begin(), pattern.end());
        // A pattern that is not in the file is reported, so a damage cannot land on some other
        // byte without being noticed.
        EXPECT_NE(it, b.end());
        return size_t(it - b.begin());
    };
    struct Case {
        const char* name;
        int type;
        std::function<void(Bytes&)> damage;
    };
    const std::vector<Fixture> fixtures = Fixtures();
    auto file = [&](const char* name) {
        for (const auto& f : fixtures)
            if (std::string(f.name) == name) return f.file;
        return Bytes{};
    };
    // The offsets follow the file layouts. In the GIF the separator before the image comes 8 bytes
    // after the extension starts. In the JPEG frame header the precision follows marker and
    // length, and 16 counts of 255 promise more Huffman codes than can exist. In a TIFF directory
    // entry the value stands 8 bytes after the tag.
    const std::vector<std::pair<Case, Bytes>> cases = {
        {{"png pixel data", ImageTypePng, [&](Bytes& b) { b[find(b, {'I', 'D', 'A', 'T'}) + 20] ^= 0x40; }}, file("png")},
        {{"png width", ImageTypePng, [](Bytes& b) { b[18] ^= 0x01; }}, file("png")},
        {{"gif record type", ImageTypeGif, [&](Bytes& b) { b[find(b, {0x21, 0xF9}) + 8] = 'X'; }}, file("gif")},
        {{"jpeg precision", ImageTypeJpeg, [&](Bytes& b) { b[find(b, {0xFF, 0xC0}) + 4] = 3; }}, file("jpeg")},
        {{"jpeg huffman table", ImageTypeJpeg, [&](Bytes& b) { std::memset(&b[find(b, {0xFF, 0xC4}) + 5], 0xFF, 16); }},
         file("jpeg")},
        {{"tiff directory offset", ImageTypeTiff, [](Bytes& b) { b[7] = 0x7F; }}, file("tiff rgb")},
        {{"tiff compression", ImageTypeTiff,
          [&](Bytes& b) { b[find(b, {0x03, 0x01, 0x03, 0x00, 0x01, 0x00}) + 8] = 0x77; }},  // tag 259
         file("tiff palette")},
        {{"bmp depth", ImageTypeBmp, [](Bytes& b) { b[28] = 7; }}, file("bmp")},
        {{"bmp pixel offset", ImageTypeBmp, [](Bytes& b) { b[13] = 0x40; }}, file("bmp")},
        {{"bmp compression", ImageTypeBmp, [](Bytes& b) { b[30] = 9; }}, file("bmp")},
        {{"bmp zero height", ImageTypeBmp, [](Bytes& b) { std::memset(&b[22], 0, 4); }}, file("bmp")},
        {{"ico type", ImageTypeIco, [](Bytes& b) { b[2] = 3; }}, file("ico")},
        {{"ico entry offset", ImageTypeIco, [](Bytes& b) { b[6 + 16 + 15] = 0x10; }}, file("ico")},
        {{"ico payload header", ImageTypeIco,
          [](Bytes& b) { b[b[6 + 16 + 12] | b[6 + 16 + 13] << 8] = 0x05; }},  // second entry's header size
         file("ico")},
    };
    for (const auto& [c, original] : cases) {
        SCOPED_TRACE(c.name);
        // The fixture's bytes are copied, since the damage functions change what they are given.
        Bytes damaged = original;
        c.damage(damaged);
        CxImage image;
        testing::internal::CaptureStderr();
        const bool ok = image.Decode(damaged.data(), damaged.size(), c.type).ok();
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(ok);
        EXPECT_FALSE(image.IsValid());
        // The libraries print some errors on stderr by themselves; the decoders have to keep that
        // quiet and report through the status.
        EXPECT_EQ(said, "");
    }
}

// Headers that promise more pixels than a picture may hold are refused before anything
// that size is allocated (a sanitizer build would abort on such an allocation).
TEST(DecodeBadInput, OversizedPicturesAreRefused) {
    // The CRC is computed over type and body, so these chunks are well formed and the size in the
    // header is what remains to refuse.
    auto chunk = [](Bytes& b, const char* type, const Bytes& body) {
        PutBig32Bytes(b, uint32_t(body.size()));
        Bytes typed(type, type + 4);
        typed.insert(typed.end(), body.begin(), body.end());
        b.insert(b.end(), typed.begin(), typed.end());
        PutBig32Bytes(b, uint32_t(crc32(0, typed.data(), uInt(typed.size()))));
    };
    Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    Bytes ihdr;
    PutBig32Bytes(ihdr, 50000);
    PutBig32Bytes(ihdr, 50000);
    // Depth 8, colour type 2 for red, green and blue, and three zeros for compression, filter and
    // interlace. 50000 x 50000 makes 2500 million pixels.
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
    chunk(png, "IHDR", ihdr);
    chunk(png, "IDAT", {});
    chunk(png, "IEND", {});

    // Both the screen and the image descriptor ask for 65535 x 65535, followed by a compressed
    // stream of two bytes.
    Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0, 0,
                 ',', 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 8, 2, 0x00, 0x01, 0, ';'};

    Bytes grey(64, 100);
    Bytes jpeg = WriteJpeg(8, 8, 1, JCS_GRAYSCALE, grey);
    const uint8_t marker[2] = {0xFF, 0xC0};
    const size_t sof = size_t(std::search(jpeg.begin(), jpeg.end(), marker, marker + 2) - jpeg.begin());
    // The search must have found the frame header, and the eight bytes after it must exist, before
    // they are overwritten.
    ASSERT_LT(sof + 8, jpeg.size());
    jpeg[sof + 5] = jpeg[sof + 7] = 0xFD;  // 65000 x 65000
    jpeg[sof + 6] = jpeg[sof + 8] = 0xE8;

    DibSpec rle = PaletteDib(4, 2, 8);
    // The size is changed after the pixels were made for 4 x 2. Run-length data may be short for
    // any size, so the missing bytes alone are no ground for refusal, as they would be in a plain
    // bitmap.
    rle.w = rle.h = 50000;
    rle.compression = 1;
    rle.pixels = {0, 1};
    const Bytes bmp = Bmp(rle);

    struct Case {
        const char* name;
        int type;
        Bytes file;
    } cases[] = {{"png", ImageTypePng, png}, {"gif", ImageTypeGif, gif}, {"jpeg", ImageTypeJpeg, jpeg}, {"bmp", ImageTypeBmp, bmp}};
    for (const auto& c : cases) {
        CxImage image;
        EXPECT_FALSE(image.Decode(c.file.data(), c.file.size(), c.type)) << c.name;
        EXPECT_FALSE(image.IsValid()) << c.name;
    }
}

// Random damage anywhere: whatever the outcome, no crash, no read outside the buffer, and
// the picture is valid exactly when the decoder says so.
TEST(DecodeBadInput, RandomDamageNeverCrashes) {
    // A fixed seed makes a failure come back on the next run.
    std::mt19937 random(2024);
    for (const Fixture& f : Fixtures()) {
        SCOPED_TRACE(f.name);
        int refused = 0;
        for (int round = 0; round < 300; ++round) {
            Bytes damaged = f.file;
            // One to four bytes are changed. An edit can hit a pixel or write the value already
            // there, so some of the files still decode, and the loop asks for consistency and not
            // for refusal.
            const int edits = 1 + int(random() % 4);
            for (int e = 0; e < edits; ++e) damaged[random() % damaged.size()] = uint8_t(random());
            CxImage image;
            testing::internal::CaptureStderr();
            const bool ok = DecodeCopy(image, damaged, damaged.size(), f.type);
            EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
            ASSERT_EQ(ok, image.IsValid());
            refused += ok ? 0 : 1;
        }
        // At least one of the 300 files must be refused; otherwise the damage never reached
        // anything the decoder checks.
        EXPECT_GT(refused, 0);
    }
}

// ==================================================================== One transparency rule

namespace {

struct TransparencyCase {
    const char* name;
    int type;
    Bytes file;  // a picture of 3 x 1 pixels
    uint32_t bpp;
    // -1 when the picture must have no transparent index.
    int transIndex;
    // The expected colours from left to right.
    Bgr pixels[3];
};

Bytes RowPng(int colourType, int bitDepth, Bytes row, const std::vector<png_color>& palette = {}, Bytes alpha = {},
             const png_color_16* transColour = nullptr) {
    PngSpec shape;
    shape.w = 3;
    shape.h = 1;
    shape.colourType = colourType;
    shape.bitDepth = bitDepth;
    // The row has to be packed already, so a case can state the exact bytes of the file.
    shape.rows = {std::move(row)};
    shape.palette = palette;
    shape.alpha = std::move(alpha);
    if (transColour) {
        shape.hasTransColour = true;
        shape.transColour = *transColour;
    }
    return WritePng(shape);
}

// A 32-bit bitmap with a V5 header whose masks include alpha; pixels 0xAARRGGBB.
Bytes AlphaBmp(std::vector<uint32_t> pixels) {
    DibSpec s;
    s.headerSize = 124;
    s.w = 3;
    s.h = 1;
    s.bpp = 32;
    s.compression = 3;
    // Red, green, blue, alpha, the order in which Dib writes them into the header.
    s.masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
    s.pixels = PackDibRows({pixels}, 32);
    return Bmp(s);
}

// Takes the packed palette colour apart; blue is the low byte.
Bgr BmpColour(uint32_t i) { return Bgr{int(BmpPaletteColour(i) & 0xFF), int(BmpPaletteColour(i) >> 8 & 0xFF), int(BmpPaletteColour(i) >> 16)}; }

}  // namespace

TEST(Transparency, OneRuleForEveryDecoder) {
    const Bgr white{255, 255, 255}, red{0, 0, 255}, green{0, 255, 0}, blue{255, 0, 0};
    const std::vector<png_color> rgb = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    // The fields are palette index, red, green, blue and grey. They are given at the depth of the
    // file: 0xFFFF for 16 bits, and 3 for the 4-bit grey.
    const png_color_16 transRed{0, 255, 0, 0, 0}, transRed16{0, 0xFFFF, 0, 0, 0}, transGrey{0, 0, 0, 0, 200},
        transGrey4{0, 0, 0, 0, 3};
    // At alpha 128 a channel of 0 becomes 127 and one of 255 stays, so half-transparent blue is
    // (255, 127, 127).
    const int half = OverWhite(0, 128), blueHalf = OverWhite(255, 128);
    // Gives the indices 5, 45 and 85 for the three pixels.
    const auto pixelOf = [](uint32_t x, uint32_t) { return x * 40 + 5; };
    // Two rows deserve care. In the 16-bit colour case the second pixel is 0xFFFE, which scales to
    // the same 255 as the transparent red; it must stay red, so the comparison has to come before
    // the scaling. In the 4-bit grey case the bytes 0x03, 0xF0 are the samples 0, 3 and 15, and
    // the 3 expands to 51.
    const TransparencyCase cases[] = {
        {"PNG palette, one clear entry: the transparent index, its colour kept", ImageTypePng,
         RowPng(PNG_COLOR_TYPE_PALETTE, 8, {0, 1, 2}, rgb, {255, 0, 255}), 8, 1, {red, green, blue}},
        {"PNG palette, a partly transparent entry blended, the clear one the index", ImageTypePng,
         RowPng(PNG_COLOR_TYPE_PALETTE, 8, {0, 1, 2}, rgb, {0, 255, 128}), 8, 0, {red, green, {blueHalf, half, half}}},
        {"PNG palette, two clear entries: both white, no index", ImageTypePng,
         RowPng(PNG_COLOR_TYPE_PALETTE, 8, {0, 1, 2}, rgb, {0, 0, 255}), 8, -1, {white, white, blue}},
        {"PNG palette, opaque tRNS: unchanged", ImageTypePng,
         RowPng(PNG_COLOR_TYPE_PALETTE, 8, {0, 1, 2}, rgb, {255, 255, 255}), 8, -1, {red, green, blue}},
        {"PNG grey: the transparent grey is the index", ImageTypePng,
         RowPng(PNG_COLOR_TYPE_GRAY, 8, {10, 200, 255}, {}, {}, &transGrey), 8, 200,
         {{10, 10, 10}, {200, 200, 200}, white}},
        {"PNG grey of 4 bits: the expanded grey is the index", ImageTypePng,
         RowPng(PNG_COLOR_TYPE_GRAY, 4, {0x03, 0xF0}, {}, {}, &transGrey4), 8, 51, {{0, 0, 0}, {51, 51, 51}, white}},
        {"PNG colour: the transparent colour turns white", ImageTypePng,
         RowPng(PNG_COLOR_TYPE_RGB, 8, {255, 0, 0, 0, 255, 0, 254, 0, 0}, {}, {}, &transRed), 24, -1,
         {white, green, {0, 0, 254}}},
        {"PNG colour of 16 bits: compared before scaling", ImageTypePng,
         RowPng(PNG_COLOR_TYPE_RGB, 16, {255, 255, 0, 0, 0, 0, 255, 254, 0, 0, 0, 0, 0, 0, 255, 255, 0, 0}, {}, {},
                &transRed16),
         24, -1, {white, red, green}},
        {"BMP alpha: composited onto white", ImageTypeBmp, AlphaBmp({0xFFFF0000, 0x0000FF00, 0x800000FF}), 24, -1,
         {red, white, {blueHalf, half, half}}},
        {"BMP alpha all zero: not used", ImageTypeBmp, AlphaBmp({0x00FF0000, 0x0000FF00, 0x000000FF}), 24, -1,
         {red, green, blue}},
        {"8-bit icon whose mask hides a pixel: 24 bits, that pixel white", ImageTypeIco,
         Ico({IconDib(3, 1, 8, pixelOf, [](uint32_t x, uint32_t) { return x == 1; })}), 24, -1,
         {BmpColour(5), white, BmpColour(85)}},
        {"1-bit icon whose mask hides a pixel", ImageTypeIco,
         Ico({IconDib(3, 1, 1, [](uint32_t x, uint32_t) { return x & 1; }, [](uint32_t x, uint32_t) { return x == 0; })}),
         24, -1, {white, BmpColour(1), BmpColour(0)}},
        {"4-bit icon whose mask hides nothing: keeps its depth", ImageTypeIco,
         Ico({IconDib(3, 1, 4, [](uint32_t x, uint32_t) { return x + 1; }, [](uint32_t, uint32_t) { return false; })}), 4,
         -1, {BmpColour(1), BmpColour(2), BmpColour(3)}},
    };
    for (const TransparencyCase& c : cases) {
        SCOPED_TRACE(c.name);
        CxImage image;
        ASSERT_TRUE(image.Decode(c.file.data(), c.file.size(), c.type));
        ASSERT_EQ(image.GetWidth(), 3u);
        EXPECT_EQ(image.GetBpp(), c.bpp);
        // Checked together with the colours: the index tells which pixels are transparent, while
        // the palette still gives their own colour.
        EXPECT_EQ(image.GetTransIndex(), c.transIndex);
        for (uint32_t x = 0; x < 3; ++x) EXPECT_EQ(ColourAt(image, x, 0), c.pixels[x]) << "pixel " << x;
    }
}

// ==================================================================== Read from a file as it decodes

namespace {

// Pictures large enough that the file is read in many pieces.
std::vector<Fixture> LargerFixtures() {
    std::vector<Fixture> f;
    std::mt19937 random(5);
    // Noise hardly compresses, so the JPEG files stay large and take many reads.
    Bytes noise(size_t(400) * 300 * 3);
    for (uint8_t& b : noise) b = uint8_t(random());
    f.push_back({"jpeg", ImageTypeJpeg, WriteJpeg(400, 300, 3, JCS_RGB, noise)});
    f.push_back({"progressive jpeg", ImageTypeJpeg, WriteJpeg(400, 300, 3, JCS_RGB, noise, 0, 0, true)});
    f.push_back({"png", ImageTypePng, WritePng(MakePngSpec({PNG_COLOR_TYPE_RGB_ALPHA, 8, false}, 300, 200))});
    f.push_back({"interlaced png", ImageTypePng, WritePng(MakePngSpec({PNG_COLOR_TYPE_RGB, 16, true}, 310, 170))});
    GifSpec gif;
    gif.screenW = gif.w = 400;
    gif.screenH = gif.h = 300;
    gif.global = GifColours(256, 3);
    gif.interlace = true;
    for (size_t i = 0; i < size_t(400) * 300; ++i) gif.pixels.push_back(uint8_t(random()));
    f.push_back({"interlaced gif", ImageTypeGif, WriteGif(gif)});
    TiffSpec strips = ColourTiff(300, 200, PHOTOMETRIC_RGB, 3, false);
    // Stored uncompressed, so that the file is as large as the pixels.
    strips.compression = COMPRESSION_NONE;
    f.push_back({"tiff strips", ImageTypeTiff, WriteTiff(strips)});
    TiffSpec tiles = ColourTiff(300, 200, PHOTOMETRIC_RGB, 4, true);
    tiles.tile = 64;
    f.push_back({"tiff tiles with alpha", ImageTypeTiff, WriteTiff(tiles)});
    TiffSpec jpegTiles = ColourTiff(300, 200, PHOTOMETRIC_RGB, 3, false);
    jpegTiles.compression = COMPRESSION_JPEG;
    jpegTiles.tile = 64;
    f.push_back({"tiff jpeg tiles", ImageTypeTiff, WriteTiff(jpegTiles)});
    f.push_back({"tiff palette tiles", ImageTypeTiff, WriteTiff(PaletteTiff(300, 200, 8, 32))});
    f.push_back({"bmp 24", ImageTypeBmp, Bmp(ColourDib(301, 200, 24, [](Bgr c) { return uint32_t(c.r << 16 | c.g << 8 | c.b); }))});
    f.push_back({"bmp 8 top-down", ImageTypeBmp, Bmp(PaletteDib(301, -200, 8))});
    // Puts blue in the top byte, then green and red, and an alpha of at most 127 in the lowest
    // byte; the masks below describe this order. A decoder that assumed the usual order would give
    // other colours.
    DibSpec alpha = ColourDib(300, 200, 32, [](Bgr c) { return uint32_t(c.b << 24 | c.g << 16 | c.r << 8 | (c.b & 0x7F)); });
    alpha.compression = 3;
    alpha.headerSize = 108;
    alpha.masks = {0x0000FF00, 0x00FF0000, 0xFF000000, 0x000000FF};
    f.push_back({"bmp 32 with alpha", ImageTypeBmp, Bmp(alpha)});
    DibSpec rle = PaletteDib(300, 200, 8);
    rle.compression = 1;
    rle.pixels.clear();
    for (uint32_t y = 0; y < 200; ++y) {
        // Three runs of 100 fill a row of 300, and the index wraps in its byte. Each row is closed
        // with 0, 0, and the bitmap after the loop with 0, 1.
        for (uint32_t x = 0; x < 300; x += 100) rle.pixels.insert(rle.pixels.end(), {100, uint8_t(x + y)});
        rle.pixels.insert(rle.pixels.end(), {0, 0});
    }
    rle.pixels.insert(rle.pixels.end(), {0, 1});
    f.push_back({"bmp rle8", ImageTypeBmp, Bmp(rle)});
    f.push_back({"ico", ImageTypeIco,
                 Ico({IconDib(64, 64, 24, [](uint32_t x, uint32_t y) { return x * 977 + y * 131; },
                              [](uint32_t x, uint32_t y) { return (x ^ y) % 7 == 0; })})});
    return f;
}

using testdata::SamePicture;

}  // namespace

TEST(ReadFromFile, GivesWhatTheBytesInMemoryGive) {
    testdata::TempDir dir;
    for (const Fixture& f : LargerFixtures()) {
        SCOPED_TRACE(f.name);
        CxImage fromMemory, fromFile;
        // The picture decoded from memory is the reference, so it has to succeed before the file
        // is tried.
        ASSERT_TRUE(fromMemory.Decode(f.file.data(), f.file.size(), f.type));
        const auto path = dir / "picture";
        testdata::WriteFile(path, f.file);
        // The file's own type first, and through the fallback from another type's decoder.
        ASSERT_TRUE(fromFile.Load(path.string(), f.type));
        EXPECT_TRUE(SamePicture(fromMemory, fromFile));
        // The type given here is wrong on purpose: PNG for a bitmap and BMP for the others. The
        // same object is loaded again, so the new picture has to replace the first one.
        ASSERT_TRUE(fromFile.Load(path.string(), f.type == ImageTypeBmp ? ImageTypePng : ImageTypeBmp));
        EXPECT_TRUE(SamePicture(fromMemory, fromFile));
    }
}

// A file cut short after it was opened (another program rewriting it) fails the read with that
// reason; the decoders find no bytes where they expect them, and nothing faults.
TEST(ReadFromFile, AFileCutShortWhileItIsReadFailsWithTheReason) {
    using Decoder = Status (*)(CxImage&, ByteSource&, ReaderWarnings*);
    // The decoders are called directly, because the test needs to hold the open source itself and
    // shorten the file between opening and decoding.
    const struct {
        int type;
        Decoder decode;
    } decoders[] = {{ImageTypeBmp, DecodeBmp},   {ImageTypeGif, DecodeGif},   {ImageTypeJpeg, DecodeJpeg},
                    {ImageTypePng, DecodePng},   {ImageTypeIco, DecodeIco},   {ImageTypeTiff, DecodeTiff}};
    testdata::TempDir dir;
    for (const Fixture& f : LargerFixtures()) {
        SCOPED_TRACE(f.name);
        Decoder decode = nullptr;
        for (const auto& d : decoders)
            if (d.type == f.type) decode = d.decode;
        // A fixture of a type not in the table would otherwise lead to a call through a null
        // pointer.
        ASSERT_NE(decode, nullptr);
        const auto path = dir / "picture";
        testdata::WriteFile(path, f.file);
        FileSource source;
        ASSERT_TRUE(source.Open(path.string()));
        std::error_code error;
        // The source was opened on the whole file, and half of it is gone before the first decoder
        // call.
        std::filesystem::resize_file(path, f.file.size() / 2, error);
        if (error) GTEST_SKIP() << "the open file cannot be shortened here: " << error.message();
        // Starts out valid, so that the check below shows the decoder emptied it.
        CxImage image = testdata::MakePalettePicture(3, 2);
        EXPECT_FALSE(decode(image, source, nullptr));
        EXPECT_FALSE(image.IsValid());
        // The source remembers why it could not read, apart from whatever the decoder made of the
        // missing bytes.
        EXPECT_EQ(source.Failure().reason(), Reason::NotReadWhole) << source.Failure().Message();
    }
}

#if !defined(_WIN32)
// An uncompressed file is as large as its picture; reading it whole first doubled the memory.
// In a child process the peak resident memory must grow by about the picture alone.
TEST(ReadFromFile, AnUncompressedFileCostsNoBufferOfItsSize) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine, so resident memory says nothing here";
#endif
    constexpr uint32_t kWidth = 3000, kHeight = 2000;  // 18 MB of pixels
    TiffSpec strips;
    strips.w = kWidth;
    strips.h = kHeight;
    // One repeated byte will do here, since the spec's default is no compression and the file is
    // large regardless.
    strips.pixels.assign(size_t(kWidth) * kHeight * 3, 0x5A);
    const Fixture files[] = {
        {"bmp", ImageTypeBmp, Bmp(ColourDib(kWidth, kHeight, 24, [](Bgr c) { return uint32_t(c.r << 16 | c.g); }))},
        {"tiff", ImageTypeTiff, WriteTiff(strips)},
    };
    testdata::TempDir dir;
    for (const Fixture& f : files) {
        SCOPED_TRACE(f.name);
        const auto path = dir / "picture";
        testdata::WriteFile(path, f.file);
        const testdata::PeakGrowth growth = testdata::MeasurePeakGrowth([&] {
            CxImage image;
            // The result is passed back as a number, 1 for a picture that loaded, because the load
            // runs in another process.
            return int(image.Load(path.string(), f.type).ok());
        });
        ASSERT_TRUE(growth.ran);
        EXPECT_EQ(growth.result, 1) << "the file did not load";
        // 18 million bytes are about 17.2 MiB, and the limit of 26 leaves room for the decoder's
        // own buffers. With the file in memory as well the growth would be over 34 MiB.
        EXPECT_LT(growth.grownMiB, 18 + 8) << "loading needed a buffer as large as the file";
    }
}
#endif
