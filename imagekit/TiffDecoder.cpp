// TIFF through libtiff, from memory: the first directory. Palette pictures become 8-bit
// with their colour map; everything else goes through libtiff's RGBA reader in bands and
// becomes 24-bit, alpha composited onto white.
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "imagekit/Codecs.h"
#include "imagekit/CxImage.h"
#include "imagekit/PixelBudget.h"

namespace {

struct Source {
    const uint8_t* data;
    uint64_t size;
    uint64_t pos;
};

tmsize_t ReadProc(thandle_t handle, void* out, tmsize_t length) {
    auto* src = static_cast<Source*>(handle);
    if (length <= 0 || src->pos >= src->size) return 0;
    const uint64_t n = std::min<uint64_t>(uint64_t(length), src->size - src->pos);
    std::memcpy(out, src->data + src->pos, size_t(n));
    src->pos += n;
    return tmsize_t(n);
}

tmsize_t WriteProc(thandle_t, void*, tmsize_t) { return -1; }

toff_t SeekProc(thandle_t handle, toff_t offset, int whence) {
    auto* src = static_cast<Source*>(handle);
    uint64_t base = 0;
    switch (whence) {
        case SEEK_SET: base = 0; break;
        case SEEK_CUR: base = src->pos; break;
        case SEEK_END: base = src->size; break;
        default: return toff_t(-1);
    }
    if (offset > UINT64_MAX - base) return toff_t(-1);
    src->pos = base + offset;  // past the end is allowed; reads there give nothing
    return src->pos;
}

int CloseProc(thandle_t) { return 0; }
toff_t SizeProc(thandle_t handle) { return static_cast<Source*>(handle)->size; }

// libtiff only reads through the mapping when it is opened for reading.
int MapProc(thandle_t handle, void** base, toff_t* size) {
    auto* src = static_cast<Source*>(handle);
    *base = const_cast<uint8_t*>(src->data);
    *size = src->size;
    return 1;
}
void UnmapProc(thandle_t, void*, toff_t) {}

// Messages never reach the console. Errors, and warnings about data that could not be
// read (libtiff drops such a tag and goes on, turning a cut-off palette file into a grey
// one), mark the file as damaged; other warnings (unknown tags of GeoTIFF files) pass.
struct Damage {
    bool found = false;
    std::string first;  // libtiff's first error: why the file does not load
};
int OnError(TIFF*, void* user, const char* module, const char* format, va_list args) {
    auto* damage = static_cast<Damage*>(user);
    if (!damage->found && format) {
        char text[256] = {};
        std::vsnprintf(text, sizeof text, format, args);
        damage->first = std::string("TIFF: ") + (module ? std::string(module) + ": " : "") + text;
    }
    damage->found = true;
    return 1;
}
int OnWarning(TIFF*, void* user, const char*, const char* format, va_list) {
    if (format && std::strstr(format, "IO error")) static_cast<Damage*>(user)->found = true;
    return 1;
}

struct TiffCloser {
    TIFF* tif = nullptr;
    ~TiffCloser() {
        if (tif) TIFFClose(tif);
    }
};

struct OptionsHolder {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    ~OptionsHolder() {
        if (options) TIFFOpenOptionsFree(options);
    }
};

void ReadResolution(TIFF* tif, CxImage& image) {
    float x = 0, y = 0;
    uint16_t unit = RESUNIT_INCH;
    TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
    const double factor = unit == RESUNIT_INCH ? 1.0 : unit == RESUNIT_CENTIMETER ? 2.54 : 0.0;
    if (factor == 0) return;
    if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x) && std::isfinite(x) && x >= 1 && x * factor < 1e6)
        image.SetXDPI(uint32_t(x * factor + 0.5));
    if (TIFFGetField(tif, TIFFTAG_YRESOLUTION, &y) && std::isfinite(y) && y >= 1 && y * factor < 1e6)
        image.SetYDPI(uint32_t(y * factor + 0.5));
}

// Unpacks `count` indices of `bits` bits each (most significant first) into bytes.
void Unpack(const uint8_t* in, uint32_t bits, uint32_t count, uint8_t* out) {
    if (bits == 8) {
        std::memcpy(out, in, count);
        return;
    }
    const uint32_t perByte = 8 / bits, mask = (1u << bits) - 1;
    for (uint32_t i = 0; i < count; ++i)
        out[i] = uint8_t((in[i / perByte] >> (8 - bits * (i % perByte + 1))) & mask);
}

// failure is set when the picture cannot be made; other failures are the file's damage.
bool ReadPalette(TIFF* tif, CxImage& image, uint32_t w, uint32_t h, uint16_t bits, Status& failure) {
    uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) || !red || !green || !blue) return false;
    if (failure = CreateWithinPixelBudget(image, w, h, 8); !failure) return false;
    const uint32_t entries = 1u << bits;
    // Some old writers store 8-bit values in the 16-bit colour map.
    bool eightBit = true;
    for (uint32_t i = 0; i < entries; ++i)
        if (red[i] > 255 || green[i] > 255 || blue[i] > 255) eightBit = false;
    const int shift = eightBit ? 0 : 8;
    for (uint32_t i = 0; i < entries; ++i)
        image.SetPaletteColor(uint8_t(i), uint8_t(red[i] >> shift), uint8_t(green[i] >> shift), uint8_t(blue[i] >> shift));

    if (TIFFIsTiled(tif)) {
        uint32_t tileW = 0, tileH = 0;
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileW);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileH);
        const tmsize_t tileSize = TIFFTileSize(tif), tileRowSize = TIFFTileRowSize(tif);
        if (tileW == 0 || tileH == 0 || tileSize <= 0 || tileRowSize <= 0) return false;
        if (uint64_t(tileRowSize) * 8 < uint64_t(tileW) * bits || uint64_t(tileRowSize) * tileH > uint64_t(tileSize))
            return false;
        std::vector<uint8_t> tile(static_cast<size_t>(tileSize)), unpacked(tileW);
        for (uint32_t ty = 0; ty < h; ty += tileH)
            for (uint32_t tx = 0; tx < w; tx += tileW) {
                if (TIFFReadTile(tif, tile.data(), tx, ty, 0, 0) < 0) return false;
                const uint32_t cols = std::min(tileW, w - tx), rows = std::min(tileH, h - ty);
                for (uint32_t r = 0; r < rows; ++r) {
                    Unpack(tile.data() + size_t(tileRowSize) * r, bits, cols, unpacked.data());
                    std::memcpy(image.GetBits(h - 1 - (ty + r)) + tx, unpacked.data(), cols);
                }
            }
        return true;
    }
    const tmsize_t lineSize = TIFFScanlineSize(tif);
    if (lineSize <= 0 || uint64_t(lineSize) * 8 < uint64_t(w) * bits) return false;
    std::vector<uint8_t> line(static_cast<size_t>(lineSize));
    for (uint32_t y = 0; y < h; ++y) {
        if (TIFFReadScanline(tif, line.data(), y, 0) < 0) return false;
        Unpack(line.data(), bits, w, image.GetBits(h - 1 - y));
    }
    return true;
}

bool ReadRgba(TIFF* tif, CxImage& image, uint32_t w, uint32_t h, Status& failure) {
    char message[1024] = {};
    if (!TIFFRGBAImageOK(tif, message)) {
        failure = Status(Reason::BadPicture, std::string("TIFF: ") + message);
        return false;
    }
    if (failure = CreateWithinPixelBudget(image, w, h, 24); !failure) return false;
    TIFFRGBAImage rgba;
    if (!TIFFRGBAImageBegin(&rgba, tif, 1, message)) return false;
    // Bands of about 16 MB keep the RGBA buffer small next to the picture.
    const uint32_t band = uint32_t(std::clamp<uint64_t>((uint64_t(16) << 20) / (uint64_t(w) * 4), 1, h));
    bool ok = true;
    try {
        std::vector<uint32_t> raster(size_t(w) * band);
        for (uint32_t y0 = 0; y0 < h && ok; y0 += band) {
            const uint32_t rows = std::min(band, h - y0);
            rgba.row_offset = int(y0);
            rgba.col_offset = 0;
            if (!TIFFRGBAImageGet(&rgba, raster.data(), w, rows)) {
                ok = false;
                break;
            }
            // The band comes bottom row first, as our storage rows do.
            for (uint32_t r = 0; r < rows; ++r) {
                const uint32_t* in = raster.data() + size_t(r) * w;
                uint8_t* out = image.GetBits(h - y0 - rows + r);
                for (uint32_t x = 0; x < w; ++x) {
                    const uint32_t p = in[x];
                    const uint32_t white = 255 - TIFFGetA(p);  // samples are premultiplied
                    out[3 * size_t(x)] = uint8_t(std::min<uint32_t>(TIFFGetB(p) + white, 255));
                    out[3 * size_t(x) + 1] = uint8_t(std::min<uint32_t>(TIFFGetG(p) + white, 255));
                    out[3 * size_t(x) + 2] = uint8_t(std::min<uint32_t>(TIFFGetR(p) + white, 255));
                }
            }
        }
    } catch (const std::bad_alloc&) {
        failure = Status(Reason::NoMemory);
        ok = false;
    }
    TIFFRGBAImageEnd(&rgba);
    return ok;
}

}  // namespace

Status DecodeTiff(CxImage& image, const uint8_t* data, size_t size) {
    image.Destroy();
    if (!data || size < 8) return Status(Reason::NotAPicture);
    if (std::memcmp(data, "II*\0", 4) != 0 && std::memcmp(data, "MM\0*", 4) != 0 &&
        std::memcmp(data, "II+\0", 4) != 0 && std::memcmp(data, "MM\0+", 4) != 0)
        return Status(Reason::NotAPicture);
    OptionsHolder options;
    if (!options.options) return Status(Reason::NoMemory);
    Damage damage;
    TIFFOpenOptionsSetErrorHandlerExtR(options.options, OnError, &damage);
    TIFFOpenOptionsSetWarningHandlerExtR(options.options, OnWarning, &damage);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.options, tmsize_t(kMaxPixelBytes));
    Source source{data, size, 0};
    TiffCloser closer;
    closer.tif = TIFFClientOpenExt("memory", "r", &source, ReadProc, WriteProc, SeekProc, CloseProc, SizeProc,
                                   MapProc, UnmapProc, options.options);
    auto damaged = [&damage] {
        return Status(Reason::BadPicture, damage.first.empty() ? "TIFF: the picture cannot be decoded" : damage.first);
    };
    if (!closer.tif || damage.found) return damaged();
    TIFF* tif = closer.tif;

    uint32_t w = 0, h = 0;
    uint16_t photometric = 0, bits = 1, samples = 1;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h) || w == 0 || h == 0)
        return damaged();
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);

    bool ok = false;
    Status failure;
    try {
        if (photometric == PHOTOMETRIC_PALETTE && samples == 1 && (bits == 1 || bits == 2 || bits == 4 || bits == 8))
            ok = ReadPalette(tif, image, w, h, bits, failure);
        else
            ok = ReadRgba(tif, image, w, h, failure);
    } catch (const std::bad_alloc&) {
        failure = Status(Reason::NoMemory);
    }
    if (ok && !damage.found) {
        ReadResolution(tif, image);
        return Status();
    }
    image.Destroy();
    return failure ? damaged() : failure;
}
