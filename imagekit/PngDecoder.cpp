// PNG through libpng, from memory. Palette pictures keep their palette (1, 2->4, 4 or 8
// bits); grey becomes 8-bit with a grey palette; colour becomes 24-bit. Alpha is
// composited onto white and 16-bit samples are scaled to 8. Transparency (tRNS): a single
// fully transparent palette entry, or a grey picture's transparent grey, becomes the
// transparent index (a 16-bit grey compared at 16 bits); partly transparent entries are
// blended with white; a colour picture's transparent colour turns white. A file cut short or
// damaged after every row was read gives its picture, with a warning.
#include <png.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "imagekit/ByteSource.h"
#include "imagekit/Codecs.h"
#include "imagekit/CxImage.h"
#include "imagekit/PixelBudget.h"
#include "imagekit/PixelStorage.h"

namespace {

// libpng asks for its input piece by piece: a file is read as it is decoded.
void ReadData(png_structp png, png_bytep out, size_t length) {
    auto* reader = static_cast<SourceReader*>(png_get_io_ptr(png));
    while (length > 0) {
        const uint8_t* data = nullptr;
        const size_t n = reader->Next(data, length);
        if (n == 0) png_error(png, "truncated");
        std::memcpy(out, data, n);
        out += n;
        length -= n;
    }
}

// libpng's message says why a PNG file does not load.
[[noreturn]] void OnError(png_structp png, png_const_charp message) {
    if (auto* failure = static_cast<Status*>(png_get_error_ptr(png)))
        *failure = Status(Reason::BadPicture, std::string("PNG: ") + message);
    png_longjmp(png, 1);
}
void OnWarning(png_structp, png_const_charp) {}

uint8_t OverWhite(uint32_t c, uint32_t alpha) { return uint8_t((c * alpha + 255 * (255 - alpha) + 127) / 255); }

// A single fully transparent entry stays the transparent index; every other entry that is
// not opaque is blended with white by its alpha.
void ApplyPaletteAlpha(CxImage& image, const png_byte* alpha, int count) {
    int clear = 0, transparent = -1;
    for (int i = 0; i < count; ++i)
        if (alpha[i] == 0) {
            ++clear;
            transparent = i;
        }
    for (int i = 0; i < count; ++i) {
        if (alpha[i] == 255 || (clear == 1 && i == transparent)) continue;
        CxPaletteEntry& e = image.GetPalette()[i];
        e = CxPaletteEntry{OverWhite(e.blue, alpha[i]), OverWhite(e.green, alpha[i]), OverWhite(e.red, alpha[i]), 0};
    }
    if (clear == 1) image.SetTransIndex(transparent);
}

// The 8-bit grey level a stored grey value of the given bit depth becomes, as libpng expands
// (1, 2, 4 bits) or scales (16 bits) the pixels.
int GreyIndex(uint32_t value, int bitDepth) {
    if (bitDepth == 16) return int((value * 255 + 32895) >> 16);
    const uint32_t max = (1u << bitDepth) - 1;
    return int((std::min(value, max) * 255) / max);
}

// GreyKeyed: a 16-bit grey picture's transparent grey, found by libpng at 16 bits, marked in an
// alpha byte.
enum class Layout { Direct, TwoBitPalette, GreyAlpha, GreyKeyed, ColourAlpha };

// C++ state lives here, in the caller's frame, so that a longjmp out of Decode skips no
// destructors.
struct Job {
    CxImage* image;
    Status failure;
    SourceReader* reader;
    std::vector<uint8_t> temp;
    std::vector<png_bytep> rows;
    PixelStorage passes;  // an interlaced picture's rows until its last pass
    bool rowsRead = false;  // every row is in the picture
    uint64_t movedGreys = 0;  // opaque pixels that scaled to the transparent index
};

// The transparent index is kept for the pixels that are transparent: another pixel of that
// grey after scaling takes the next grey.
uint8_t KeyedGrey(uint8_t grey, uint8_t alpha, int32_t transparent, uint64_t& moved) {
    if (alpha == 0) return uint8_t(transparent);
    if (grey != transparent) return grey;
    ++moved;
    return grey == 255 ? 254 : uint8_t(grey + 1);
}

// Converts one decoded row (picture row y, from the top) that did not go straight into
// the picture.
void ConvertRow(CxImage& image, Layout layout, const uint8_t* in, uint32_t y, uint64_t& movedGreys) {
    const uint32_t w = image.GetWidth();
    const uint32_t storage = image.GetHeight() - 1 - y;
    uint8_t* out = image.GetBits(storage);
    switch (layout) {
        case Layout::TwoBitPalette:
            for (uint32_t x = 0; x < w; ++x) image.SetPixelIndex(x, storage, in[x]);
            break;
        case Layout::GreyAlpha:
            for (uint32_t x = 0; x < w; ++x) out[x] = OverWhite(in[2 * size_t(x)], in[2 * size_t(x) + 1]);
            break;
        case Layout::GreyKeyed:
            for (uint32_t x = 0; x < w; ++x)
                out[x] = KeyedGrey(in[2 * size_t(x)], in[2 * size_t(x) + 1], image.GetTransIndex(), movedGreys);
            break;
        case Layout::ColourAlpha:
            for (uint32_t x = 0; x < w; ++x)
                for (int i = 0; i < 3; ++i) out[3 * size_t(x) + i] = OverWhite(in[4 * size_t(x) + i], in[4 * size_t(x) + 3]);
            break;
        case Layout::Direct: break;
    }
}

bool Decode(png_structp png, png_infop info, Job& job) {
    if (setjmp(png_jmpbuf(png))) return false;
    CxImage& image = *job.image;
    png_set_read_fn(png, job.reader, ReadData);
    png_read_info(png, info);

    png_uint_32 w = 0, h = 0;
    int bitDepth = 0, colourType = 0, interlace = 0;
    png_get_IHDR(png, info, &w, &h, &bitDepth, &colourType, &interlace, nullptr, nullptr);
    if (bitDepth == 16) png_set_scale_16(png);

    uint32_t bpp = 24;
    Layout layout = Layout::Direct;
    size_t tempRowBytes = 0;
    switch (colourType) {
        case PNG_COLOR_TYPE_PALETTE:
            bpp = bitDepth == 1 ? 1 : bitDepth <= 4 ? 4 : 8;
            if (bitDepth == 2) {
                png_set_packing(png);  // one byte per index, packed to 4 bits by hand
                layout = Layout::TwoBitPalette;
                tempRowBytes = w;
            }
            break;
        case PNG_COLOR_TYPE_GRAY:
            bpp = 8;
            if (bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
            if (bitDepth == 16 && png_get_valid(png, info, PNG_INFO_tRNS)) {
                // Compared before the scaling, which gives many 16-bit greys the same 8-bit one.
                png_set_tRNS_to_alpha(png);
                layout = Layout::GreyKeyed;
                tempRowBytes = size_t(w) * 2;
            }
            break;
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            bpp = 8;
            layout = Layout::GreyAlpha;
            tempRowBytes = size_t(w) * 2;
            break;
        case PNG_COLOR_TYPE_RGB:
            png_set_bgr(png);
            if (png_get_valid(png, info, PNG_INFO_tRNS)) {
                // The transparent colour becomes an alpha of 0, compared before any scaling.
                png_set_tRNS_to_alpha(png);
                layout = Layout::ColourAlpha;
                tempRowBytes = size_t(w) * 4;
            }
            break;
        case PNG_COLOR_TYPE_RGB_ALPHA:
            png_set_bgr(png);
            layout = Layout::ColourAlpha;
            tempRowBytes = size_t(w) * 4;
            break;
        default: return false;
    }
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);

    // Refuses oversized pictures before allocating.
    if (job.failure = CreateWithinPixelBudget(image, w, h, bpp); !job.failure) return false;
    if (colourType == PNG_COLOR_TYPE_PALETTE) {
        png_colorp palette = nullptr;
        int count = 0;
        if (png_get_PLTE(png, info, &palette, &count) == PNG_INFO_PLTE && palette) {
            for (int i = 0; i < count && uint32_t(i) < image.GetNumColors(); ++i)
                image.SetPaletteColor(uint8_t(i), palette[i].red, palette[i].green, palette[i].blue);
        }
        png_bytep alpha = nullptr;
        int alphaCount = 0;
        if (png_get_tRNS(png, info, &alpha, &alphaCount, nullptr) == PNG_INFO_tRNS && alpha)
            ApplyPaletteAlpha(image, alpha, std::min<int>(alphaCount, int(image.GetNumColors())));
    } else if (bpp == 8) {
        for (int i = 0; i < 256; ++i) image.SetPaletteColor(uint8_t(i), uint8_t(i), uint8_t(i), uint8_t(i));
        png_color_16p grey = nullptr;
        if (colourType == PNG_COLOR_TYPE_GRAY && png_get_tRNS(png, info, nullptr, nullptr, &grey) == PNG_INFO_tRNS &&
            grey)
            image.SetTransIndex(GreyIndex(grey->gray, bitDepth));
    }
    png_uint_32 xres = 0, yres = 0;
    int unit = 0;
    if (png_get_pHYs(png, info, &xres, &yres, &unit) == PNG_INFO_pHYs && unit == PNG_RESOLUTION_METER) {
        if (xres) image.SetXDPI(CxImage::PixelsPerMetreToDpi(xres));
        if (yres) image.SetYDPI(CxImage::PixelsPerMetreToDpi(yres));
    }
    if (layout != Layout::Direct && png_get_rowbytes(png, info) != tempRowBytes) return false;
    if (layout == Layout::Direct && png_get_rowbytes(png, info) > image.GetEffWidth()) return false;

    if (layout == Layout::Direct) {
        job.rows.resize(h);
        for (uint32_t y = 0; y < h; ++y) job.rows[y] = image.GetBits(h - 1 - y);
        png_read_image(png, job.rows.data());
    } else if (passes > 1) {
        // Interlaced passes fill the rows bit by bit: keep them all until the end.
        // As large as the picture, so kept where large pixels are kept.
        if (Status status = job.passes.Allocate(uint64_t(tempRowBytes) * h); !status) {
            job.failure = status;
            return false;
        }
        job.rows.resize(h);
        for (uint32_t y = 0; y < h; ++y) job.rows[y] = job.passes.Data() + tempRowBytes * y;
        png_read_image(png, job.rows.data());
        for (uint32_t y = 0; y < h; ++y) ConvertRow(image, layout, job.rows[y], y, job.movedGreys);
    } else {
        job.temp.resize(tempRowBytes);
        for (uint32_t y = 0; y < h; ++y) {
            png_read_row(png, job.temp.data(), nullptr);
            ConvertRow(image, layout, job.temp.data(), y, job.movedGreys);
        }
    }
    job.rowsRead = true;
    png_read_end(png, nullptr);
    return true;
}

}  // namespace

Status DecodePng(CxImage& image, ByteSource& source, ReaderWarnings* warnings) {
    image.Destroy();
    png_byte signature[8] = {};
    if (source.ReadAt(0, signature, 8) != 8 || png_sig_cmp(signature, 0, 8) != 0) return Status(Reason::NotAPicture);
    SourceReader reader(source);
    Job job{&image, Status(Reason::BadPicture, "PNG: the picture cannot be decoded"), &reader, {}, {}, {}, false, 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &job.failure, OnError, OnWarning);
    if (!png) return Status(Reason::NoMemory);
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return Status(Reason::NoMemory);
    }
    bool ok = false;
    try {
        ok = Decode(png, info, job);
    } catch (const std::bad_alloc&) {
        job.failure = Status(Reason::NoMemory);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    // A file that could not be read on (shortened meanwhile) is not a damaged one.
    if (!source.Failure().ok()) {
        image.Destroy();
        return source.Failure();
    }
    const bool given = ok || (job.rowsRead && job.failure.reason() == Reason::BadPicture);
    if (given && warnings) {
        if (!ok) warnings->push_back(job.failure.Detail() + " after the picture's data; every row was read");
        if (job.movedGreys > 0)
            warnings->push_back("PNG: " + std::to_string(job.movedGreys) +
                                " pixels whose grey rounds to the transparent grey take the next grey");
    }
    if (given) return Status();
    image.Destroy();
    return job.failure;
}
