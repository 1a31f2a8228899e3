// TIFF writer on libtiff into a growing memory buffer, in the machine's byte order.
// 8-bit pictures: LZW with horizontal differencing, min-is-black when the palette is the
// identity grey ramp, else a colour map. 24-bit pictures: RGB with JPEG compression at the
// picture's quality. 1- and 4-bit pictures are written as 8-bit palette pictures (the
// differencing predictor works on whole bytes), their palette padded with black.
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "imagekit/Codecs.h"
#include "imagekit/CxImage.h"

namespace {

struct TiffMemory {
    std::vector<uint8_t>* out;
    uint64_t pos = 0;
    bool failed = false;
};

TiffMemory& Memory(thandle_t handle) { return *static_cast<TiffMemory*>(handle); }

tmsize_t ReadProc(thandle_t handle, void* buffer, tmsize_t size) {
    TiffMemory& m = Memory(handle);
    if (size <= 0 || m.pos >= m.out->size()) return 0;
    const size_t n = size_t(std::min<uint64_t>(uint64_t(size), m.out->size() - m.pos));
    std::memcpy(buffer, m.out->data() + m.pos, n);
    m.pos += n;
    return tmsize_t(n);
}

tmsize_t WriteProc(thandle_t handle, void* buffer, tmsize_t size) {
    TiffMemory& m = Memory(handle);
    if (size < 0) return -1;
    const uint64_t end = m.pos + uint64_t(size);
    try {
        if (end > m.out->size()) m.out->resize(size_t(end));
    } catch (...) {
        m.failed = true;
        return -1;
    }
    if (size > 0) std::memcpy(m.out->data() + m.pos, buffer, size_t(size));
    m.pos = end;
    return size;
}

toff_t SeekProc(thandle_t handle, toff_t offset, int whence) {
    TiffMemory& m = Memory(handle);
    uint64_t base = 0;
    if (whence == SEEK_CUR) base = m.pos;
    else if (whence == SEEK_END) base = m.out->size();
    // Offsets are unsigned; relative moves backwards arrive as wrapped values.
    const uint64_t target = base + uint64_t(offset);
    if (whence != SEEK_SET && int64_t(offset) < 0 && uint64_t(-int64_t(offset)) > base) return toff_t(-1);
    if (target > uint64_t(std::numeric_limits<int64_t>::max())) return toff_t(-1);
    m.pos = target;
    return target;
}

int CloseProc(thandle_t) { return 0; }
toff_t SizeProc(thandle_t handle) { return Memory(handle).out->size(); }
int MapProc(thandle_t, void**, toff_t*) { return 0; }
void UnmapProc(thandle_t, void*, toff_t) {}

int OnTiffMessage(TIFF*, void* userData, const char* module, const char* fmt, va_list ap) {
    const CxImage* image = static_cast<const CxImage*>(userData);
    if (image) {
        char text[256];
        std::vsnprintf(text, sizeof text, fmt, ap);
        image->SetLastError(std::string(module ? module : "tiff") + ": " + text);
    }
    return 1;  // handled: libtiff's global handlers stay silent
}

bool IsGreyRamp(const CxImage& image) {
    if (image.GetBpp() != 8) return false;
    const CxPaletteEntry* palette = image.GetPalette();
    for (uint32_t i = 0; i < 256; ++i) {
        if (palette[i].red != i || palette[i].green != i || palette[i].blue != i) return false;
    }
    return true;
}

bool WriteTiff(TIFF* tif, const CxImage& image) {
    const uint32_t width = image.GetWidth();
    const uint32_t height = image.GetHeight();
    const uint32_t bpp = image.GetBpp();
    const bool rgb = bpp == 24;
    const bool grey = IsGreyRamp(image);

    bool ok = TIFFSetField(tif, TIFFTAG_SUBFILETYPE, uint32_t(0)) &&
              TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width) && TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height) &&
              TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8) &&
              TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, rgb ? 3 : 1) &&
              TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
              TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) &&
              TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
                           rgb ? PHOTOMETRIC_RGB : (grey ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_PALETTE)) &&
              TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH) &&
              TIFFSetField(tif, TIFFTAG_XRESOLUTION, double(image.GetXDPI())) &&
              TIFFSetField(tif, TIFFTAG_YRESOLUTION, double(image.GetYDPI()));
    if (!ok) return false;
    if (rgb) {
        ok = TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG) &&
             TIFFSetField(tif, TIFFTAG_JPEGQUALITY, std::clamp<int>(image.GetJpegQuality(), 1, 100));
    } else {
        ok = TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW) &&
             TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
        if (ok && !grey) {
            uint16_t red[256] = {}, green[256] = {}, blue[256] = {};
            const CxPaletteEntry* palette = image.GetPalette();
            for (uint32_t i = 0; i < image.GetNumColors(); ++i) {
                red[i] = uint16_t(palette[i].red * 257);
                green[i] = uint16_t(palette[i].green * 257);
                blue[i] = uint16_t(palette[i].blue * 257);
            }
            ok = TIFFSetField(tif, TIFFTAG_COLORMAP, red, green, blue);
        }
    }
    if (!ok) return false;
    uint32_t rowsPerStrip = TIFFDefaultStripSize(tif, 0);
    if (rgb) rowsPerStrip = uint32_t(std::min<uint64_t>((uint64_t(rowsPerStrip) + 7) / 8 * 8, 0xFFFFFFF8u));
    if (!TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip)) return false;

    // The codecs may change the row they are given (differencing works in place): hand them a copy.
    std::vector<uint8_t> row(size_t(width) * (rgb ? 3 : 1));
    for (uint32_t y = 0; y < height; ++y) {
        const uint32_t storageRow = height - 1 - y;
        if (rgb) {
            const uint8_t* src = image.GetBits(storageRow);
            for (uint32_t x = 0; x < width; ++x) {
                row[3 * x] = src[3 * x + 2];
                row[3 * x + 1] = src[3 * x + 1];
                row[3 * x + 2] = src[3 * x];
            }
        } else if (bpp == 8) {
            std::memcpy(row.data(), image.GetBits(storageRow), width);
        } else {
            for (uint32_t x = 0; x < width; ++x) row[x] = image.GetPixelIndex(x, storageRow);
        }
        if (TIFFWriteScanline(tif, row.data(), y, 0) < 0) return false;
    }
    return TIFFFlush(tif) == 1;
}

bool EncodeTiffUnchecked(const CxImage& image, std::vector<uint8_t>& out) {
    const uint32_t bpp = image.GetBpp();
    if (!image.IsValid() || image.GetWidth() == 0 || image.GetHeight() == 0) return false;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24) return false;
    if (image.GetNumColors() != (bpp == 24 ? 0u : (1u << bpp))) return false;

    TiffMemory memory{&out};
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) return false;
    TIFFOpenOptionsSetErrorHandlerExtR(options, OnTiffMessage, const_cast<CxImage*>(&image));
    TIFFOpenOptionsSetWarningHandlerExtR(options, OnTiffMessage, nullptr);
    TIFF* tif = TIFFClientOpenExt("memory", "w", &memory, ReadProc, WriteProc, SeekProc, CloseProc, SizeProc,
                                  MapProc, UnmapProc, options);
    TIFFOpenOptionsFree(options);
    if (!tif) return false;
    bool ok = false;
    try {
        ok = WriteTiff(tif, image);
    } catch (...) {
        ok = false;
    }
    TIFFClose(tif);
    return ok && !memory.failed && !out.empty();
}

}  // namespace

bool EncodeTiff(const CxImage& image, std::vector<uint8_t>& out) {
    out.clear();
    try {
        if (EncodeTiffUnchecked(image, out)) return true;
    } catch (...) {
    }
    std::vector<uint8_t>().swap(out);
    return false;
}
