// PNG writer on libpng. Chunks: IHDR, PLTE, tRNS, bKGD, pHYs, IDAT, IEND and nothing else,
// so that the bytes before IDAT depend only on the size, the palette and the settings.
#include <png.h>

#include <csetjmp>
#include <utility>
#include <cstring>
#include <new>

#include "imagekit/ByteSink.h"
#include "imagekit/Codecs.h"
#include "imagekit/CxImage.h"

namespace {

// Everything libpng needs, prepared beforehand: no C++ object is made while libpng may
// jump back out of a call.
struct PngJob {
    uint32_t width = 0;
    uint32_t height = 0;
    int bitDepth = 8;
    int colourType = PNG_COLOR_TYPE_PALETTE;
    png_color palette[256] = {};
    int paletteSize = 0;
    bool hasTrans = false;  // entry 0 is the transparent one
    uint32_t ppmX = 0;
    uint32_t ppmY = 0;
    png_bytep* rows = nullptr;  // top-down
};

void WriteData(png_structp png, png_bytep data, png_size_t length) {
    auto* sink = static_cast<ByteSink*>(png_get_io_ptr(png));
    if (!sink->Write(data, length)) png_error(png, "the output cannot be written");
}

void FlushData(png_structp) {}

[[noreturn]] void OnError(png_structp png, png_const_charp message) {
    // libpng says "Out of Memory" or "Insufficient memory" when an allocation fails.
    auto* sink = static_cast<ByteSink*>(png_get_io_ptr(png));
    if (sink && message && (std::strstr(message, "emory") != nullptr)) sink->NoteNoMemory();
    png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

// After every row: compressed output reaches the sink seldom when the picture packs well.
void AfterRow(png_structp png, png_uint_32, int) {
    if (static_cast<ByteSink*>(png_get_io_ptr(png))->StopAsked()) png_error(png, "stopped");
}

bool RunLibpng(const PngJob& job, ByteSink& out) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning);
    if (!png) {
        out.NoteNoMemory();
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        out.NoteNoMemory();
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &out, WriteData, FlushData);
    png_set_write_status_fn(png, AfterRow);
    png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
    png_set_IHDR(png, info, job.width, job.height, job.bitDepth, job.colourType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color_16 background{};
    if (job.colourType == PNG_COLOR_TYPE_PALETTE) {
        png_set_PLTE(png, info, job.palette, job.paletteSize);
        if (job.hasTrans) {
            png_byte alpha = 0;
            png_set_tRNS(png, info, &alpha, 1, nullptr);
        }
        background.index = 0;
    } else {
        background.red = background.green = background.blue = 255;
    }
    png_set_bKGD(png, info, &background);
    png_set_pHYs(png, info, job.ppmX, job.ppmY, PNG_RESOLUTION_METER);
    png_write_info(png, info);
    if (job.colourType == PNG_COLOR_TYPE_RGB) png_set_bgr(png);
    png_write_image(png, job.rows);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool EncodePngUnchecked(const CxImage& source, ByteSink& out) {
    const uint32_t bpp = source.GetBpp();
    if (!source.IsValid() || source.GetWidth() == 0 || source.GetHeight() == 0) return false;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24) return false;
    const uint32_t colours = bpp == 24 ? 0 : (1u << bpp);
    if (source.GetNumColors() != colours) return false;

    // tRNS carries a single entry, so the transparent colour is moved to index 0 first, in a
    // copy: the caller's picture stays as it was.
    const int32_t trans = source.GetTransIndex();
    const bool hasTrans = colours > 0 && trans >= 0 && uint32_t(trans) < colours;
    CxImage swapped;
    const CxImage* image = &source;
    if (hasTrans && trans != 0) {
        swapped.Copy(source);
        if (!swapped.IsValid()) return false;
        const uint8_t t = uint8_t(trans);
        CxPaletteEntry* palette = swapped.GetPalette();
        std::swap(palette[0], palette[t]);
        for (uint32_t y = 0; y < swapped.GetHeight(); ++y) {
            if (bpp == 8) {
                uint8_t* row = swapped.GetBits(y);
                for (uint32_t x = 0; x < swapped.GetWidth(); ++x) {
                    if (row[x] == t) row[x] = 0;
                    else if (row[x] == 0) row[x] = t;
                }
            } else {
                for (uint32_t x = 0; x < swapped.GetWidth(); ++x) {
                    const uint8_t index = swapped.GetPixelIndex(x, y);
                    if (index == t) swapped.SetPixelIndex(x, y, 0);
                    else if (index == 0) swapped.SetPixelIndex(x, y, t);
                }
            }
        }
        image = &swapped;
    }

    PngJob job;
    job.width = image->GetWidth();
    job.height = image->GetHeight();
    job.bitDepth = bpp == 24 ? 8 : int(bpp);
    job.colourType = bpp == 24 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_PALETTE;
    job.paletteSize = int(colours);
    for (uint32_t i = 0; i < colours; ++i) {
        const CxPaletteEntry c = image->GetPaletteColor(uint8_t(i));
        job.palette[i] = png_color{c.red, c.green, c.blue};
    }
    job.hasTrans = hasTrans;
    job.ppmX = CxImage::DpiToPixelsPerMetre(image->GetXDPI());
    job.ppmY = CxImage::DpiToPixelsPerMetre(image->GetYDPI());
    // libpng copies each row before transforming it, so the picture's rows are only read.
    std::vector<png_bytep> rows(job.height);
    for (uint32_t y = 0; y < job.height; ++y) rows[y] = const_cast<png_bytep>(image->GetBits(job.height - 1 - y));
    job.rows = rows.data();
    return RunLibpng(job, out);
}

}  // namespace

bool EncodePng(const CxImage& image, ByteSink& out) {
    try {
        return EncodePngUnchecked(image, out);
    } catch (const std::bad_alloc&) {
        out.NoteNoMemory();
        return false;
    } catch (...) {
        return false;
    }
}
