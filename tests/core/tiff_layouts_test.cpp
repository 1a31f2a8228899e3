// TIFF layouts made with libtiff's own tools (tiffcp, tiffset), read on several threads and
// compared pixel for pixel with what libtiff's RGBA reader (tiff2rgba), GDAL or ImageMagick
// make of the same file.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "imagekit/CxImage.h"
#include "imagekit/PictureTypes.h"
#include "support/TestData.h"
#include "support/TileFormats.h"
#include "tilemap/TileMapReader.h"
#include "tilemap/TileMapWriter.h"

namespace {

// The order matters: WriteSource uses the value as an index into its table of photometric tags, so
// a new kind needs an entry at the same place there.
enum class Kind { Grey, MinIsWhite, Palette, Rgb, Rgba, RgbNir, Cmyk, GreyAlpha };

// How the expected picture is made from the file under test.
enum class Reference {
    Rgba,    // tiff2rgba
    Scaled,  // gdal_translate to 8 bits (colour map expanded, extra samples dropped), then tiff2rgba
    Magick,  // ImageMagick, turned as the orientation tag says
};

// The fields are filled by position in kLayouts. Width and height are those of the stored pixels,
// before any turning by the orientation tag. The tiffcp options also decide whether WriteSource
// writes separate planes.
struct Layout {
    const char* name;
    Kind kind;
    uint16_t bits;
    uint32_t w, h;
    std::string tiffcp;  // options of the copy that makes the layout; empty: as written
    int orientation;     // 0: no tag
    Reference reference;
};

uint16_t SamplesOf(Kind kind) {
    switch (kind) {
        case Kind::Grey:
        case Kind::MinIsWhite:
        case Kind::Palette: return 1;
        case Kind::GreyAlpha: return 2;
        case Kind::Rgb: return 3;
        // Rgba, RgbNir and Cmyk end here, with four samples each.
        default: return 4;
    }
}

// A sample value that runs through the whole range of its depth; up to 8 bits a row of 256
// pixels holds every level once.
uint32_t SampleValue(uint32_t x, uint32_t y, uint32_t s, uint16_t bits) {
    const uint32_t range = 1u << bits;
    // The step is odd and the range a power of two, so repeated steps visit every value of the
    // range before one comes back. For 16 bits it is 65536 / 61 = 1074, made odd as 1075; for 10
    // bits it is 17. Up to 8 bits it is 1.
    const uint32_t step = range > 256 ? range / 61 | 1 : 1;
    // Each row starts 3 steps further on and each sample 17 steps, so swapped rows or channels
    // show up as wrong values. At 8 bits, x 5, y 2 and sample 1 give 5 + 6 + 17 = 28. The fourth
    // sample moves by another 29 per row and so does not just follow the colours.
    return ((x + y * 3 + s * 17) * step + (s == 3 ? y * 29 : 0)) % range;
}

// An uncompressed picture of one row per strip, written with libtiff; one plane per sample
// when the layout has them, since tiffcp separates only 8-bit samples.
void WriteSource(const std::string& path, const Layout& c) {
    const bool separate = c.tiffcp.find("-p separate") != std::string::npos;
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    const uint16_t samples = SamplesOf(c.kind);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, c.w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, c.h);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, c.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 1);
    const uint16_t photometric[] = {PHOTOMETRIC_MINISBLACK, PHOTOMETRIC_MINISWHITE, PHOTOMETRIC_PALETTE, PHOTOMETRIC_RGB,
                                    PHOTOMETRIC_RGB,        PHOTOMETRIC_RGB,        PHOTOMETRIC_SEPARATED,
                                    PHOTOMETRIC_MINISBLACK};
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric[int(c.kind)]);
    if (c.kind == Kind::Rgba || c.kind == Kind::RgbNir || c.kind == Kind::GreyAlpha) {
        // Near infrared is declared as unspecified, so that a reader has no reason to take it for
        // opacity. The other two kinds carry real alpha that has not been multiplied into the
        // colours. Cmyk needs no such tag, as its four samples all belong to the colour.
        const uint16_t extra = c.kind == Kind::RgbNir ? EXTRASAMPLE_UNSPECIFIED : EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    std::vector<uint16_t> red, green, blue;
    if (c.kind == Kind::Palette) {
        // Multiples of 257, which every reader takes to the same 8-bit levels.
        for (uint32_t i = 0; i < (1u << c.bits); ++i) {
            // Entry 1 gets red 37 * 257 = 9509, which is 0x2525: both its high byte and its
            // division by 257 give 37. The remainders by 256 keep the levels in range for the
            // 65536 entries of a 16-bit map.
            red.push_back(uint16_t(i * 37 % 256 * 257));
            green.push_back(uint16_t((255 - i % 256) * 257));
            blue.push_back(uint16_t(i * 11 / 3 % 256 * 257));
        }
        // libtiff takes 1 << bits entries from each array, by the bits per sample set before, so
        // that tag has to come first and the three vectors must have this length.
        TIFFSetField(tif, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
    }
    // The scanline size follows from the tags above, so it is asked for only after they are set.
    // With separate planes it is the size of one sample's row.
    std::vector<uint8_t> row(size_t(TIFFScanlineSize(tif)));
    // With separate planes the outer loop runs once per sample and each row holds just that
    // sample. Otherwise there is one pass, and each pixel's samples lie side by side.
    const uint32_t planes = separate ? samples : 1, perPlane = separate ? 1 : samples;
    for (uint32_t plane = 0; plane < planes; ++plane)
        for (uint32_t y = 0; y < c.h; ++y) {
            // The packing below only sets bits and never clears them, so what the previous row
            // left has to go first.
            std::fill(row.begin(), row.end(), 0);
            uint64_t bit = 0;
            for (uint32_t x = 0; x < c.w; ++x)
                for (uint32_t s = plane; s < plane + perPlane; ++s) {
                    const uint32_t v = SampleValue(x, y, s, c.bits);
                    // Samples of 16 bits are stored as whole numbers in the machine's byte order,
                    // which is also the order of a file opened with plain "w". Other depths, 10,
                    // 12 and 14 bits among them, are packed as a stream of bits.
                    if (c.bits == 16) {
                        const uint16_t native = uint16_t(v);
                        std::memcpy(&row[bit / 8], &native, 2);
                        bit += 16;
                        continue;
                    }
                    // The highest bit goes first and samples may cross byte borders. A 3-bit
                    // sample of 5, binary 101, starting at bit 6 sets 0x02 in the first byte and
                    // 0x80 in the next.
                    for (int b = c.bits - 1; b >= 0; --b, ++bit)
                        if (v >> b & 1) row[bit / 8] |= uint8_t(0x80 >> (bit % 8));
                }
            // A failed assertion returns from this function only, so a caller continues after it;
            // gtest allows ASSERT here because the function returns void.
            ASSERT_EQ(TIFFWriteScanline(tif, row.data(), y, uint16_t(plane)), 1);
        }
    TIFFClose(tif);
}

// The command goes through the shell, so callers put file names in single quotes. True means that
// it ran and ended with exit code 0; what it prints is dropped.
bool RunQuietly(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// The channels are int so that adding white in ReadRgbaFile cannot wrap, and so that they print as
// numbers in a failure message.
struct Rgb {
    int r, g, b;
    bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};

struct Picture {
    uint32_t w = 0, h = 0;
    std::vector<Rgb> pixels;  // rows from the top
};

// tiff2rgba's output: premultiplied RGBA rows from the top, composited onto white.
bool ReadRgbaFile(const std::string& path, Picture& out) {
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif) return false;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &out.w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &out.h);
    uint16_t samples = 0;
    TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    std::vector<uint8_t> row(size_t(TIFFScanlineSize(tif)));
    // Other sample counts are refused, because the loop below reads three colours and possibly an
    // alpha at fixed places. A failure clears ok, which stops both loops and still leads to
    // TIFFClose.
    bool ok = samples == 3 || samples == 4;
    for (uint32_t y = 0; ok && y < out.h; ++y) {
        ok = TIFFReadScanline(tif, row.data(), y, 0) == 1;
        for (uint32_t x = 0; ok && x < out.w; ++x) {
            const uint8_t* p = &row[size_t(x) * samples];
            // The colours already contain their alpha, so putting them on white just adds the
            // uncovered part: a stored 64 with alpha 128 gives 64 + 127 = 191. The limit of 255
            // catches sums that rounding takes too high. With three samples nothing is added.
            const int white = samples == 4 ? 255 - p[3] : 0;
            out.pixels.push_back({std::min(255, p[0] + white), std::min(255, p[1] + white), std::min(255, p[2] + white)});
        }
    }
    TIFFClose(tif);
    return ok;
}

bool ReadPpm(const std::string& path, Picture& out) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int max = 0;
    in >> magic >> out.w >> out.h >> max;
    // Exactly one whitespace byte separates the header from the pixels. Left unread, it would
    // shift every channel by one byte.
    in.get();
    // P6 is the binary form, and a maximum of 255 means one byte per channel. A header that could
    // not be read fails here too.
    if (magic != "P6" || max != 255) return false;
    std::vector<char> bytes(size_t(out.w) * out.h * 3);
    if (!in.read(bytes.data(), std::streamsize(bytes.size()))) return false;
    // Plain char may be signed, so each byte passes through uint8_t; otherwise levels from 128 up
    // could become negative.
    for (size_t i = 0; i < bytes.size(); i += 3)
        out.pixels.push_back({uint8_t(bytes[i]), uint8_t(bytes[i + 1]), uint8_t(bytes[i + 2])});
    return true;
}

// Each step runs only if the one before succeeded, and a tool that fails gives false, so no
// comparison is made with a missing or partial reference.
bool MakeReference(const Layout& c, const std::string& file, const testdata::TempDir& dir, Picture& out) {
    const std::string quoted = "'" + file + "'";
    const std::string rgba = (dir / "reference.tif").string();
    switch (c.reference) {
        case Reference::Rgba:
            return RunQuietly("tiff2rgba -c none " + quoted + " '" + rgba + "'") && ReadRgbaFile(rgba, out);
        case Reference::Scaled: {
            const std::string scaled = (dir / "scaled.tif").string();
            std::string options = "-ot Byte";
            // For 10-bit samples the scaling options become "-scale 0 1023 0 255"; without them
            // the change to bytes would cut off high values instead of scaling them. Palette
            // indices must not be scaled, so those are replaced by their colours.
            if (c.kind == Kind::Palette)
                options += " -expand rgb";
            else
                options += " -scale 0 " + std::to_string((1u << c.bits) - 1) + " 0 255";
            // GDAL would otherwise label a single band as black at zero, and tiff2rgba would then
            // show the picture inverted.
            if (c.kind == Kind::MinIsWhite) options += " -co PHOTOMETRIC=MINISWHITE";
            if (c.kind == Kind::Cmyk) options += " -co PHOTOMETRIC=CMYK";
            // Naming the first three bands leaves the infrared one out of the reference.
            if (c.kind == Kind::RgbNir) options += " -b 1 -b 2 -b 3 -co PHOTOMETRIC=RGB";
            // libtiff composites colour, not grey, with its alpha premultiplied.
            if (c.kind == Kind::GreyAlpha) options += " -b 1 -b 1 -b 1 -b 2 -co PHOTOMETRIC=RGB -co ALPHA=UNASSOCIATED";
            return RunQuietly("gdal_translate -q " + options + " " + quoted + " '" + scaled + "'") &&
                   RunQuietly("tiff2rgba -c none '" + scaled + "' '" + rgba + "'") && ReadRgbaFile(rgba, out);
        }
        case Reference::Magick: {
            const std::string ppm = (dir / "reference.ppm").string();
            // The pixels are turned as the tag says, the page offset is dropped, and a depth of 8
            // gives the maximum of 255 that ReadPpm insists on.
            return RunQuietly("convert " + quoted + " -auto-orient +repage -depth 8 '" + ppm + "'") && ReadPpm(ppm, out);
        }
    }
    return false;
}

// Most sizes are chosen not to divide evenly, so edge tiles and last strips are partly filled: 53
// x 37 in tiles of 16 leaves 5 columns and 5 rows over, and 37 rows in strips of 7 leave a last
// strip of 2. Pictures one pixel wide or high test the other extreme.
const Layout kLayouts[] = {
    // Strips and tiles, one plane and separate planes, several compressions.
    {"rgb 53x37 strips of 7, lzw", Kind::Rgb, 8, 53, 37, "-c lzw -r 7", 0, Reference::Rgba},
    {"rgb 53x37 uncompressed tiles 16x16", Kind::Rgb, 8, 53, 37, "-c none -t -w 16 -l 16", 0, Reference::Rgba},
    {"rgb 53x37 uncompressed tiles 32x48, separate", Kind::Rgb, 8, 53, 37, "-c none -p separate -t -w 32 -l 48", 0,
     Reference::Rgba},
    {"rgb 300x260 deflate tiles 256x256", Kind::Rgb, 8, 300, 260, "-c zip -t -w 256 -l 256", 0, Reference::Rgba},
    {"rgb 64x40 jpeg strips of 16", Kind::Rgb, 8, 64, 40, "-c jpeg -r 16", 0, Reference::Rgba},
    {"rgba 53x37 packbits, separate", Kind::Rgba, 8, 53, 37, "-c packbits -p separate", 0, Reference::Rgba},
    {"rgb 16-bit 1x300 strips of 1", Kind::Rgb, 16, 1, 300, "-c lzw -r 1", 0, Reference::Rgba},
    {"cmyk 53x37 tiles 16x16", Kind::Cmyk, 8, 53, 37, "-c lzw -t -w 16 -l 16", 0, Reference::Rgba},
    // Grey of every kind becomes 8-bit grey.
    {"grey ramp 256x200", Kind::Grey, 8, 256, 200, "-c lzw", 0, Reference::Rgba},
    {"grey 300x1", Kind::Grey, 8, 300, 1, "", 0, Reference::Rgba},
    {"grey 2-bit tiles 16x16", Kind::Grey, 2, 53, 37, "-c none -t -w 16 -l 16", 0, Reference::Rgba},
    {"grey 4-bit miniswhite deflate", Kind::MinIsWhite, 4, 53, 37, "-c zip -r 7", 0, Reference::Rgba},
    {"grey 64x40 jpeg", Kind::Grey, 8, 64, 40, "-c jpeg -r 16", 0, Reference::Rgba},
    {"grey 16-bit 1024x1100 strips of 7", Kind::Grey, 16, 1024, 1100, "-c lzw -r 7", 0, Reference::Rgba},
    {"bilevel miniswhite g4", Kind::MinIsWhite, 1, 53, 37, "-c g4", 0, Reference::Rgba},
    {"bilevel minisblack tiles 32x48", Kind::Grey, 1, 53, 37, "-c packbits -t -w 32 -l 48", 0, Reference::Rgba},
    // Depths libtiff's RGBA reader refuses, as GDAL scales them.
    {"grey 3-bit", Kind::Grey, 3, 53, 37, "-c lzw -r 7", 0, Reference::Scaled},
    {"grey 5-bit miniswhite", Kind::MinIsWhite, 5, 53, 37, "", 0, Reference::Scaled},
    {"grey 6-bit tiles 16x16", Kind::Grey, 6, 53, 37, "-c none -t -w 16 -l 16", 0, Reference::Scaled},
    {"grey 7-bit", Kind::Grey, 7, 53, 37, "-c zip", 0, Reference::Scaled},
    {"grey 10-bit", Kind::Grey, 10, 53, 37, "-c lzw", 0, Reference::Scaled},
    {"grey 12-bit tiles 32x48", Kind::Grey, 12, 53, 37, "-c zip -t -w 32 -l 48", 0, Reference::Scaled},
    {"grey 14-bit 1x300", Kind::Grey, 14, 1, 300, "-r 1", 0, Reference::Scaled},
    {"rgb 2-bit", Kind::Rgb, 2, 53, 37, "-c packbits", 0, Reference::Scaled},
    {"rgb 4-bit separate strips of 7", Kind::Rgb, 4, 53, 37, "-c none -p separate -r 7", 0, Reference::Scaled},
    {"rgb 12-bit 1500x800 separate strips of 1", Kind::Rgb, 12, 1500, 800, "-c lzw -p separate -r 1", 0,
     Reference::Scaled},
    {"rgb 10-bit 300x1", Kind::Rgb, 10, 300, 1, "", 0, Reference::Scaled},
    {"cmyk 16-bit", Kind::Cmyk, 16, 53, 37, "-c lzw -r 7", 0, Reference::Scaled},
    {"cmyk 16-bit separate tiles 16x16", Kind::Cmyk, 16, 53, 37, "-c zip -p separate -t -w 16 -l 16", 0,
     Reference::Scaled},
    {"palette 3-bit", Kind::Palette, 3, 53, 37, "-c lzw", 0, Reference::Scaled},
    {"palette 7-bit tiles 16x16", Kind::Palette, 7, 53, 37, "-c none -t -w 16 -l 16", 0, Reference::Scaled},
    {"palette 8-bit 300x1", Kind::Palette, 8, 300, 1, "-c packbits", 0, Reference::Scaled},
    {"palette 16-bit colour map", Kind::Palette, 16, 300, 260, "-c zip -r 7", 0, Reference::Scaled},
    // An extra sample that is not alpha is left out.
    {"rgb with near infrared", Kind::RgbNir, 8, 53, 37, "-c lzw", 0, Reference::Scaled},
    {"rgb with near infrared, separate tiles", Kind::RgbNir, 8, 53, 37, "-c none -p separate -t -w 16 -l 16", 0,
     Reference::Scaled},
    {"rgb 16-bit with near infrared", Kind::RgbNir, 16, 53, 37, "", 0, Reference::Scaled},
    // Grey with alpha stays grey, composited onto white.
    {"grey with alpha", Kind::GreyAlpha, 8, 53, 37, "-c lzw", 0, Reference::Scaled},
    {"grey 4-bit with alpha, separate", Kind::GreyAlpha, 4, 53, 37, "-p separate", 0, Reference::Scaled},
    // Every orientation, on both readers.
    {"rgb orientation 2", Kind::Rgb, 8, 53, 37, "-c lzw -r 7", 2, Reference::Magick},
    {"rgb orientation 3 tiles", Kind::Rgb, 8, 53, 37, "-c none -t -w 16 -l 16", 3, Reference::Magick},
    {"rgb orientation 4", Kind::Rgb, 8, 53, 37, "", 4, Reference::Magick},
    {"rgb orientation 5", Kind::Rgb, 8, 53, 37, "-c lzw -r 7", 5, Reference::Magick},
    {"rgb orientation 6 tiles", Kind::Rgb, 8, 300, 260, "-c zip -t -w 32 -l 48", 6, Reference::Magick},
    {"rgb orientation 7", Kind::Rgb, 8, 53, 37, "", 7, Reference::Magick},
    {"rgb orientation 8", Kind::Rgb, 8, 1, 300, "", 8, Reference::Magick},
    {"grey orientation 1", Kind::Grey, 8, 53, 37, "", 1, Reference::Magick},
    {"grey orientation 2", Kind::Grey, 8, 53, 37, "-c lzw", 2, Reference::Magick},
    {"grey orientation 3", Kind::Grey, 8, 53, 37, "-t -w 16 -l 16", 3, Reference::Magick},
    {"grey orientation 4", Kind::Grey, 8, 53, 37, "", 4, Reference::Magick},
    {"grey orientation 5", Kind::Grey, 8, 53, 37, "", 5, Reference::Magick},
    {"grey orientation 6", Kind::Grey, 8, 53, 37, "-c lzw -r 7", 6, Reference::Magick},
    {"grey orientation 7 tiles", Kind::Grey, 8, 53, 37, "-t -w 16 -l 16", 7, Reference::Magick},
    {"grey orientation 8", Kind::Grey, 8, 300, 1, "", 8, Reference::Magick},
};

// Makes the layout, its reference and reads it on 1, 3 and 8 threads.
void CheckLayout(const Layout& c) {
    testdata::TempDir dir;
    const std::string source = (dir / "source.tif").string(), file = (dir / "layout.tif").string();
    WriteSource(source, c);
    // Without options the source itself is the layout: uncompressed, with one row per strip.
    if (c.tiffcp.empty())
        std::filesystem::copy_file(source, file);
    else
        ASSERT_TRUE(RunQuietly("tiffcp " + c.tiffcp + " '" + source + "' '" + file + "'"));
    // The tag is set last, on the finished file. 274 is the number of TIFF's orientation tag;
    // tiffset changes the tag and leaves the stored pixels as they are, so turning them is up to
    // the reader.
    if (c.orientation) {
        ASSERT_TRUE(RunQuietly("tiffset -s 274 " + std::to_string(c.orientation) + " '" + file + "'"));
    }
    Picture want;
    ASSERT_TRUE(MakeReference(c, file, dir, want));
    // Orientations 5 to 8 exchange rows and columns, so a stored 53 x 37 must be read as 37 x 53.
    const bool turned = c.orientation >= 5;
    ASSERT_EQ(want.w, turned ? c.h : c.w);
    ASSERT_EQ(want.h, turned ? c.w : c.h);
    const bool grey = c.kind == Kind::Grey || c.kind == Kind::MinIsWhite || c.kind == Kind::GreyAlpha;
    // Each thread count is compared with the reference and not with the others, so an error common
    // to all of them is found as well.
    for (unsigned threads : {1u, 3u, 8u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        testdata::ThreadCountScope scope(threads);
        CxImage image;
        const Status loaded = image.Load(file, ImageTypeTiff);
        ASSERT_TRUE(loaded) << loaded.Message();
        ASSERT_EQ(image.GetWidth(), want.w);
        ASSERT_EQ(image.GetHeight(), want.h);
        if (grey) {
            // Grey keeps its levels as indices of a grey palette, as 8-bit output needs.
            ASSERT_EQ(image.GetBpp(), 8u);
            // An index has to equal its grey level. Colours alone could match through a palette in
            // another order, while code that uses the indices as levels would go wrong.
            for (uint32_t i = 0; i < 256; ++i) {
                const CxPaletteEntry e = image.GetPaletteColor(uint8_t(i));
                ASSERT_TRUE(e.red == i && e.green == i && e.blue == i) << "palette entry " << i;
            }
        }
        size_t wrong = 0;
        std::string first;
        for (uint32_t y = 0; y < want.h; ++y)
            for (uint32_t x = 0; x < want.w; ++x) {
                // GetPixelColor counts rows from the bottom and the reference from the top, so row
                // 0 of the reference is row h - 1 here.
                const CxPaletteEntry p = image.GetPixelColor(x, int64_t(want.h) - 1 - y);
                const Rgb got{p.red, p.green, p.blue}, expected = want.pixels[size_t(y) * want.w + x];
                if (got == expected) continue;
                // Every wrong pixel is counted, but only the first is described, which keeps the
                // message short when a whole picture is off.
                if (wrong++ == 0)
                    first = std::to_string(x) + "," + std::to_string(y) + ": " + std::to_string(got.r) + " " +
                            std::to_string(got.g) + " " + std::to_string(got.b) + " instead of " +
                            std::to_string(expected.r) + " " + std::to_string(expected.g) + " " +
                            std::to_string(expected.b);
            }
        ASSERT_EQ(wrong, 0u) << "first at " << first;
    }
}

bool ToolsPresent(std::string& missing) {
    // "command -v" succeeds when the shell can find the tool, without running it. All five are
    // tried, so the skip message names every absent one.
    for (const char* tool : {"tiffcp", "tiffset", "tiff2rgba", "gdal_translate", "convert"})
        if (!RunQuietly(std::string("command -v ") + tool)) missing += std::string(missing.empty() ? "" : ", ") + tool;
    return missing.empty();
}

}  // namespace

TEST(TiffLayouts, ReadAsLibtiffGdalAndImageMagickReadThemOnAnyNumberOfThreads) {
    std::string missing;
    if (!ToolsPresent(missing))
        GTEST_SKIP() << "missing " << missing << " (packages libtiff-tools, gdal-bin, imagemagick; scripts/setup)";
    // A failed assertion in CheckLayout leaves only that layout, and the loop goes on with the
    // next; the trace tells which one failed.
    for (const Layout& c : kLayouts) {
        SCOPED_TRACE(c.name);
        CheckLayout(c);
    }
}

// 8-bit output keeps a grey TIFF's levels, as it keeps a grey PNG's: every one of the 256.
TEST(TiffLayouts, AGreyRampKeepsEveryLevelInAnEightBitMap) {
    // The width of 256 puts each level in every row exactly once. Row 10, for example, starts at
    // 30 and comes round to 0 at x = 226.
    const Layout ramp{"grey ramp", Kind::Grey, 8, 256, 200, "", 0, Reference::Rgba};
    for (const uint32_t encoder : {uint32_t(EncoderGif), uint32_t(EncoderPng)}) {
        SCOPED_TRACE(encoder == EncoderGif ? "gif tiles" : "png tiles");
        testdata::TempDir dir;
        const std::string file = (dir / "ramp.tif").string(), map = (dir / "ramp.zmt2").string();
        WriteSource(file, ramp);
        CxImage picture;
        ASSERT_TRUE(picture.Load(file, ImageTypeTiff));
        EncodingOptions options;
        options.EncoderCode = encoder;
        options.ColorDepth = ColorDepth8;
        options.ZoomLevelsMask = 4;
        CTileMapWriter writer(options, nullptr);
        ASSERT_TRUE(writer.Write(picture, map).done());
        CxImage mosaic;
        CTileMapReader reader(nullptr);
        ASSERT_TRUE(reader.ReadMosaic(map, mosaic));
        // The sizes must agree before the loops below, which take their limits from the ramp and
        // read from the mosaic.
        ASSERT_EQ(mosaic.GetWidth(), ramp.w);
        ASSERT_EQ(mosaic.GetHeight(), ramp.h);
        size_t wrong = 0;
        for (uint32_t y = 0; y < ramp.h; ++y)
            for (uint32_t x = 0; x < ramp.w; ++x) {
                const CxPaletteEntry p = mosaic.GetPixelColor(x, int64_t(ramp.h) - 1 - y);
                // The expected level comes from the formula that wrote the file, so this test
                // needs none of the outside tools and is not skipped without them.
                const uint32_t level = SampleValue(x, y, 0, 8);
                // The comparison yields 0 or 1, so a pixel counts once however many of its
                // channels differ. Even one level of difference is an error.
                wrong += p.red != level || p.green != level || p.blue != level;
            }
        EXPECT_EQ(wrong, 0u);
    }
}
