// TIFF through libtiff, read as it is decoded: the first directory. Grey and palette pictures,
// and RGB or CMYK of depths libtiff's RGBA reader does not take, are read from their samples:
// grey becomes 8-bit with a grey palette, palettes of up to 8 bits keep theirs, the rest 24-bit.
// Everything else goes through libtiff's RGBA reader in bands and becomes 24-bit. Alpha is
// composited onto white; the picture is shown as its orientation tag says.
#include <tiffio.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "imagekit/ByteSource.h"
#include "imagekit/Codecs.h"
#include "imagekit/CxImage.h"
#include "imagekit/Parallel.h"
#include "imagekit/PixelBudget.h"

namespace {

// libtiff's buffers hold a strip or a tile (a large uncompressed strip is read in pieces):
// one far larger comes from a damaged or hostile file.
constexpr tmsize_t kMaxSingleAllocation = tmsize_t(1) << 31;

// libtiff reads through these: a file piece by piece where it asks, bytes in memory directly.
struct Source {
    ByteSource* bytes;
    uint64_t pos;
};

tmsize_t ReadProc(thandle_t handle, void* out, tmsize_t length) {
    auto* src = static_cast<Source*>(handle);
    if (length <= 0) return 0;
    const size_t n = src->bytes->ReadAt(src->pos, out, size_t(length));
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
        case SEEK_END: base = src->bytes->Size(); break;
        default: return toff_t(-1);
    }
    if (offset > UINT64_MAX - base) return toff_t(-1);
    src->pos = base + offset;  // past the end is allowed; reads there give nothing
    return src->pos;
}

int CloseProc(thandle_t) { return 0; }
toff_t SizeProc(thandle_t handle) { return static_cast<Source*>(handle)->bytes->Size(); }

// libtiff only reads through the mapping when it is opened for reading; a file is not mapped.
int MapProc(thandle_t handle, void** base, toff_t* size) {
    auto* src = static_cast<Source*>(handle);
    const uint8_t* memory = src->bytes->Memory();
    if (!memory) return 0;
    *base = const_cast<uint8_t*>(memory);
    *size = src->bytes->Size();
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

// libtiff's view of the file, with what its messages said. Not movable: libtiff holds its address.
struct Handle {
    Source input{nullptr, 0};
    Damage damage;
    TIFFOpenOptions* options = nullptr;
    TIFF* tif = nullptr;
    std::unique_ptr<uint8_t[]> rawTile;

    Handle() = default;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (tif) TIFFClose(tif);
        if (options) TIFFOpenOptionsFree(options);
    }
    // False with NoMemory in `failure` when libtiff could not start, false alone when the file
    // is damaged.
    bool Open(ByteSource& bytes, Status& failure) {
        options = TIFFOpenOptionsAlloc();
        if (!options) {
            failure = Status(Reason::NoMemory);
            return false;
        }
        TIFFOpenOptionsSetErrorHandlerExtR(options, OnError, &damage);
        TIFFOpenOptionsSetWarningHandlerExtR(options, OnWarning, &damage);
        TIFFOpenOptionsSetMaxSingleMemAlloc(options, kMaxSingleAllocation);
        input = Source{&bytes, 0};
        tif = TIFFClientOpenExt("input", "r", &input, ReadProc, WriteProc, SeekProc, CloseProc, SizeProc, MapProc,
                                UnmapProc, options);
        if (!tif || damage.found) return false;
        KeepRawTileExact();
        return true;
    }

private:
    // libtiff refuses an uncompressed tile whose raw buffer is not exactly the tile's size, and
    // the buffer it allocates itself when the file is not mapped is rounded up to 1 KiB: small
    // tiles are then refused. A buffer of our own keeps the size exact.
    void KeepRawTileExact() {
        uint16_t compression = COMPRESSION_NONE;
        TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
        if (!TIFFIsTiled(tif) || compression != COMPRESSION_NONE || input.bytes->Memory()) return;
        // A tile larger than the file cannot be whole in it: libtiff refuses it either way.
        const tmsize_t size = TIFFTileSize(tif);
        if (size <= 0 || uint64_t(size) > input.bytes->Size()) return;
        rawTile = std::make_unique_for_overwrite<uint8_t[]>(size_t(size));
        TIFFReadBufferSetup(tif, rawTile.get(), size);
    }
};

// Decodes one piece of the picture (a row of tiles, a group of strips, a band) with the handle
// its maker was given; false when it cannot.
using PieceDecoder = std::function<bool(uint64_t piece)>;
using NewPieceDecoder = std::function<PieceDecoder(TIFF*)>;

// Decodes pieces 0 to count - 1, on up to `maxThreads` threads each with its own handle on the
// file. The damage reported is the first piece's that has any, the one a single thread going
// through them in order finds, so the message does not depend on the number of threads.
bool DecodePieces(ByteSource& bytes, Handle& main, uint64_t count, unsigned maxThreads, const NewPieceDecoder& make) {
    ChunkCounter counter(count, 1);
    const unsigned threads = std::min(counter.Threads(), std::max(1u, maxThreads));
    if (threads <= 1) {
        PieceDecoder decode = make(main.tif);
        for (uint64_t piece = 0; piece < count; ++piece)
            if (!decode(piece) || main.damage.found) return false;
        return true;
    }
    SharedSource shared(bytes);
    std::mutex mutex;
    constexpr uint64_t kNoPiece = UINT64_MAX;
    uint64_t firstDamaged = kNoPiece;
    std::string firstMessage;
    bool failed = false;
    std::atomic<bool> stop{false};
    RunOnThreads(threads, [&] {
        try {
            Handle handle;
            Status noMemory;
            if (!handle.Open(shared, noMemory)) {
                if (!noMemory.ok()) throw std::bad_alloc();
                std::lock_guard<std::mutex> lock(mutex);
                failed = true;
                if (firstDamaged == kNoPiece && firstMessage.empty()) firstMessage = handle.damage.first;
                stop = true;
                return;
            }
            PieceDecoder decode = make(handle.tif);
            uint64_t piece = 0, end = 0;
            // A piece begun is finished even when another thread fails meanwhile: every piece
            // before a damaged one is then decoded, and the first damage is known.
            while (!stop && counter.Next(piece, end)) {
                if (decode(piece) && !handle.damage.found) continue;
                std::lock_guard<std::mutex> lock(mutex);
                failed = true;
                if (piece < firstDamaged) {
                    firstDamaged = piece;
                    firstMessage = handle.damage.first;
                }
                stop = true;
                return;
            }
        } catch (...) {
            stop = true;
            throw;
        }
    });
    if (!failed) return true;
    main.damage.found = true;
    if (!firstMessage.empty()) main.damage.first = firstMessage;
    return false;
}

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

// Rows in a piece of a striped picture: whole strips, about a megabyte.
uint32_t RowsPerPiece(TIFF* tif, uint32_t h, uint64_t rowBytes) {
    uint32_t strip = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &strip);
    strip = std::clamp<uint32_t>(strip, 1, h);
    const uint64_t wanted = std::max<uint64_t>(1, (uint64_t(1) << 20) / std::max<uint64_t>(rowBytes, 1));
    return uint32_t(std::min<uint64_t>(h, std::max<uint64_t>(1, wanted / strip) * strip));
}

// Grey, palette, and RGB or CMYK of depths libtiff's RGBA reader does not take, read from their
// samples: unsigned integers of 1 to 16 bits, one plane or one plane per sample.
enum class Colour { Grey, Palette, Rgb, Cmyk };
struct SampleLayout {
    Colour colour = Colour::Grey;
    uint16_t bits = 8;
    uint16_t samples = 1;  // in a pixel, extra samples included
    bool separate = false;
    bool minIsWhite = false;
    int alpha = -1;  // the alpha sample's place in the pixel, else -1
    bool associated = false;
};

bool SampleReaderTakes(TIFF* tif, uint16_t photometric, uint16_t bits, uint16_t samples, SampleLayout& layout) {
    uint16_t format = SAMPLEFORMAT_UINT, compression = COMPRESSION_NONE, planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    if (format != SAMPLEFORMAT_UINT || compression == COMPRESSION_OJPEG || bits < 1 || bits > 16) return false;
    const bool rgbaTakes = bits == 8 || bits == 16;
    uint16_t colourSamples = 1;
    switch (photometric) {
        case PHOTOMETRIC_MINISBLACK:
        case PHOTOMETRIC_MINISWHITE: layout.colour = Colour::Grey; break;
        case PHOTOMETRIC_PALETTE: layout.colour = Colour::Palette; break;
        case PHOTOMETRIC_RGB:
            if (rgbaTakes) return false;
            layout.colour = Colour::Rgb;
            colourSamples = 3;
            break;
        case PHOTOMETRIC_SEPARATED: {
            uint16_t inks = INKSET_CMYK;
            TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inks);
            if (bits == 8 || inks != INKSET_CMYK) return false;
            layout.colour = Colour::Cmyk;
            colourSamples = 4;
            break;
        }
        default: return false;
    }
    if (samples < colourSamples) return false;
    layout.bits = bits;
    layout.samples = samples;
    layout.separate = planar == PLANARCONFIG_SEPARATE && samples > 1;
    layout.minIsWhite = photometric == PHOTOMETRIC_MINISWHITE;
    // Only alpha is composited; other extra samples (near infrared, say) are left out.
    uint16_t extras = 0;
    uint16_t* kinds = nullptr;
    if (layout.colour != Colour::Palette && TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extras, &kinds) && kinds)
        for (uint16_t i = 0; i < extras && colourSamples + i < samples; ++i)
            if (kinds[i] == EXTRASAMPLE_ASSOCALPHA || kinds[i] == EXTRASAMPLE_UNASSALPHA) {
                layout.alpha = colourSamples + i;
                layout.associated = kinds[i] == EXTRASAMPLE_ASSOCALPHA;
                break;
            }
    return true;
}

// The 8-bit level of every sample value. 16-bit samples keep the levels libtiff's RGBA reader
// gives them (grey its high byte, colour rounded); other depths are scaled and rounded.
std::vector<uint8_t> EightBitLevels(const SampleLayout& layout) {
    const uint32_t max = (1u << layout.bits) - 1;
    std::vector<uint8_t> levels(size_t(max) + 1);
    for (uint32_t v = 0; v <= max; ++v) {
        if (layout.bits == 16 && layout.colour == Colour::Grey)
            levels[v] = uint8_t(v >> 8);
        else
            levels[v] = uint8_t((v * 255 + max / 2) / max);
    }
    return levels;
}

// Unpacks `count` samples of `bits` bits each (most significant first; 16-bit ones in the
// machine's order, as libtiff gives them).
void UnpackSamples(const uint8_t* in, uint32_t bits, size_t count, uint16_t* out) {
    if (bits == 8) {
        for (size_t i = 0; i < count; ++i) out[i] = in[i];
        return;
    }
    if (bits == 16) {
        std::memcpy(out, in, count * 2);
        return;
    }
    const uint32_t mask = (1u << bits) - 1;
    uint32_t held = 0, have = 0;
    for (size_t i = 0; i < count; ++i) {
        while (have < bits) {
            held = (held << 8) | *in++;
            have += 8;
        }
        have -= bits;
        out[i] = uint16_t((held >> have) & mask);
    }
}

// Turns runs of samples into picture pixels: grey levels or palette indices for 8-bit
// pictures, blue-green-red for 24-bit ones.
class SampleConverter {
public:
    SampleConverter(const SampleLayout& layout, const uint16_t* red, const uint16_t* green, const uint16_t* blue)
        : m_layout(layout),
          m_levels(EightBitLevels(layout)),
          m_invert(layout.minIsWhite ? (1u << layout.bits) - 1 : 0),
          m_red(red),
          m_green(green),
          m_blue(blue) {
        // Some old writers store 8-bit values in the 16-bit colour map.
        if (layout.colour == Colour::Palette) {
            const uint32_t entries = 1u << layout.bits;
            for (uint32_t i = 0; i < entries; ++i)
                if (red[i] > 255 || green[i] > 255 || blue[i] > 255) m_mapShift = 8;
        }
    }
    bool EightBit() const { return m_layout.colour == Colour::Grey || (m_layout.colour == Colour::Palette && m_layout.bits <= 8); }
    int MapShift() const { return m_mapShift; }

    // The first `count` pixels of a row, `planes` holding the row's start in each plane.
    void Convert(const uint8_t* const* planes, uint32_t count, uint8_t* out) {
        // The common 8-bit pictures of one sample go straight through.
        if (m_layout.bits == 8 && m_layout.samples == 1) {
            if (m_layout.colour == Colour::Palette) {
                std::memcpy(out, planes[0], count);
                return;
            }
            if (m_layout.colour == Colour::Grey) {
                for (uint32_t x = 0; x < count; ++x) out[x] = m_levels[planes[0][x] ^ m_invert];
                return;
            }
        }
        const uint32_t planeCount = m_layout.separate ? m_layout.samples : 1;
        const size_t end = size_t(count) * PerPlane();
        m_values.resize(planeCount);
        for (uint32_t p = 0; p < planeCount; ++p) {
            m_values[p].resize(end);
            UnpackSamples(planes[p], m_layout.bits, end, m_values[p].data());
        }
        for (uint32_t x = 0; x < count; ++x) {
            switch (m_layout.colour) {
                case Colour::Grey: {
                    out[x] = OverWhite(m_levels[Sample(x, 0) ^ m_invert], x);
                    break;
                }
                case Colour::Palette: {
                    const uint32_t i = Sample(x, 0);
                    if (EightBit()) {
                        out[x] = uint8_t(i);
                    } else {
                        out[3 * size_t(x)] = uint8_t(m_blue[i] >> m_mapShift);
                        out[3 * size_t(x) + 1] = uint8_t(m_green[i] >> m_mapShift);
                        out[3 * size_t(x) + 2] = uint8_t(m_red[i] >> m_mapShift);
                    }
                    break;
                }
                case Colour::Rgb:
                    for (uint32_t c = 0; c < 3; ++c) out[3 * size_t(x) + 2 - c] = OverWhite(m_levels[Sample(x, c)], x);
                    break;
                case Colour::Cmyk: {
                    // As libtiff's RGBA reader turns 8-bit inks into colour.
                    const uint32_t k = 255 - m_levels[Sample(x, 3)];
                    for (uint32_t c = 0; c < 3; ++c)
                        out[3 * size_t(x) + 2 - c] = uint8_t(k * (255 - m_levels[Sample(x, c)]) / 255);
                    break;
                }
            }
        }
    }

private:
    uint32_t PerPlane() const { return m_layout.separate ? 1 : m_layout.samples; }
    uint32_t Sample(uint32_t x, uint32_t s) const {
        return m_layout.separate ? m_values[s][x] : m_values[0][size_t(x) * PerPlane() + s];
    }
    // A colour level composited onto white by the pixel's alpha, premultiplied as libtiff does.
    uint8_t OverWhite(uint32_t level, uint32_t x) const {
        if (m_layout.alpha < 0) return uint8_t(level);
        const uint32_t a = m_levels[Sample(x, uint32_t(m_layout.alpha))];
        const uint32_t premultiplied = m_layout.associated ? level : (a * level + 127) / 255;
        return uint8_t(std::min<uint32_t>(premultiplied + 255 - a, 255));
    }

    SampleLayout m_layout;
    std::vector<uint8_t> m_levels;
    uint32_t m_invert;  // white is 0: the value's bits turned over
    const uint16_t *m_red, *m_green, *m_blue;
    int m_mapShift = 0;
    std::vector<std::vector<uint16_t>> m_values;
};

// A thread's buffers for the strips or tiles of its pieces, one per plane; left unfilled, since
// libtiff writes them before they are read.
class PlaneBuffers {
public:
    PlaneBuffers(uint16_t planes, size_t size) {
        for (uint16_t p = 0; p < planes; ++p) m_planes.push_back(std::make_unique_for_overwrite<uint8_t[]>(size));
    }
    uint8_t* operator[](size_t plane) { return m_planes[plane].get(); }

private:
    std::vector<std::unique_ptr<uint8_t[]>> m_planes;
};

// The threads whose buffers of `perThread` bytes each stay within 256 MB together (one at least):
// a file of huge strips or tiles does not cost that many times over.
unsigned ThreadsWithin(uint64_t perThread) {
    constexpr uint64_t kAllThreads = uint64_t(256) << 20;
    return unsigned(std::clamp<uint64_t>(kAllThreads / std::max<uint64_t>(perThread, 1), 1, GetThreadCount()));
}

// failure is set when the picture cannot be made; other failures are the file's damage.
bool ReadSamples(ByteSource& bytes, Handle& main, CxImage& image, uint32_t w, uint32_t h, const SampleLayout& layout,
                 Status& failure) {
    TIFF* tif = main.tif;
    uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
    if (layout.colour == Colour::Palette &&
        (!TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) || !red || !green || !blue))
        return false;
    const SampleConverter prototype(layout, red, green, blue);
    if (failure = CreateWithinPixelBudget(image, w, h, prototype.EightBit() ? 8 : 24); !failure) return false;
    if (layout.colour == Colour::Grey) {
        for (uint32_t i = 0; i < 256; ++i) image.SetPaletteColor(uint8_t(i), uint8_t(i), uint8_t(i), uint8_t(i));
    } else if (prototype.EightBit()) {
        const uint32_t entries = 1u << layout.bits;
        const int shift = prototype.MapShift();
        for (uint32_t i = 0; i < entries; ++i)
            image.SetPaletteColor(uint8_t(i), uint8_t(red[i] >> shift), uint8_t(green[i] >> shift), uint8_t(blue[i] >> shift));
    }
    const uint16_t planes = layout.separate ? layout.samples : 1;
    const uint64_t pixelBits = uint64_t(layout.bits) * (layout.separate ? 1 : layout.samples);

    if (TIFFIsTiled(tif)) {
        uint32_t tileW = 0, tileH = 0;
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileW);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &tileH);
        const tmsize_t tileSize = TIFFTileSize(tif), tileRowSize = TIFFTileRowSize(tif);
        if (tileW == 0 || tileH == 0 || tileSize <= 0 || tileRowSize <= 0) return false;
        if (uint64_t(tileRowSize) * 8 < uint64_t(tileW) * pixelBits || uint64_t(tileRowSize) * tileH > uint64_t(tileSize))
            return false;
        // A piece is a row of tiles.
        if (uint64_t(tileSize) > uint64_t(kMaxSingleAllocation)) return false;
        const unsigned threads = ThreadsWithin(uint64_t(tileSize) * planes);
        return DecodePieces(bytes, main, (uint64_t(h) + tileH - 1) / tileH, threads, [&](TIFF* t) {
            auto tiles = std::make_shared<PlaneBuffers>(planes, size_t(tileSize));
            return PieceDecoder([&, t, tiles, convert = prototype](uint64_t piece) mutable {
                const uint32_t ty = uint32_t(piece * tileH), rows = std::min(tileH, h - ty);
                image.PrepareRows(h - ty - rows, rows);
                const size_t pixelBytes = image.GetBpp() / 8;
                std::vector<const uint8_t*> starts(planes);
                for (uint32_t tx = 0; tx < w; tx += tileW) {
                    for (uint16_t p = 0; p < planes; ++p)
                        if (TIFFReadTile(t, (*tiles)[p], tx, ty, 0, p) < 0) return false;
                    const uint32_t cols = std::min(tileW, w - tx);
                    for (uint32_t r = 0; r < rows; ++r) {
                        for (uint16_t p = 0; p < planes; ++p) starts[p] = (*tiles)[p] + size_t(tileRowSize) * r;
                        convert.Convert(starts.data(), cols, image.GetBits(h - 1 - (ty + r)) + tx * pixelBytes);
                    }
                }
                return true;
            });
        });
    }
    const tmsize_t lineSize = TIFFScanlineSize(tif), stripSize = TIFFStripSize(tif);
    uint32_t perStrip = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &perStrip);
    perStrip = std::clamp<uint32_t>(perStrip, 1, h);
    if (lineSize <= 0 || stripSize <= 0 || uint64_t(lineSize) * 8 < uint64_t(w) * pixelBits ||
        uint64_t(lineSize) * perStrip > uint64_t(stripSize))
        return false;
    const uint32_t pieceRows = RowsPerPiece(tif, h, uint64_t(lineSize) * planes);
    // A piece is a group of whole strips. One plane is read row by row, so that a picture
    // stored in one large strip costs no buffer of its size; one plane per sample is read a
    // strip of each plane at a time.
    const uint64_t bufferSize = uint64_t(planes == 1 ? lineSize : stripSize);
    if (bufferSize > uint64_t(kMaxSingleAllocation)) return false;
    const unsigned threads = ThreadsWithin(bufferSize * planes);
    return DecodePieces(bytes, main, (uint64_t(h) + pieceRows - 1) / pieceRows, threads, [&](TIFF* t) {
        auto buffers = std::make_shared<PlaneBuffers>(planes, size_t(bufferSize));
        return PieceDecoder([&, t, buffers, convert = prototype](uint64_t piece) mutable {
            const uint32_t y0 = uint32_t(piece * pieceRows), end = std::min(h, y0 + pieceRows);
            image.PrepareRows(h - end, end - y0);
            if (planes == 1) {
                const uint8_t* start = (*buffers)[0];
                for (uint32_t y = y0; y < end; ++y) {
                    if (TIFFReadScanline(t, (*buffers)[0], y, 0) < 0) return false;
                    convert.Convert(&start, w, image.GetBits(h - 1 - y));
                }
                return true;
            }
            std::vector<const uint8_t*> starts(planes);
            for (uint32_t y = y0; y < end; y += perStrip) {
                const uint32_t rows = std::min(perStrip, end - y);
                for (uint16_t p = 0; p < planes; ++p)
                    if (TIFFReadEncodedStrip(t, TIFFComputeStrip(t, y, p), (*buffers)[p], tmsize_t(lineSize) * rows) < 0)
                        return false;
                for (uint32_t r = 0; r < rows; ++r) {
                    for (uint16_t p = 0; p < planes; ++p) starts[p] = (*buffers)[p] + size_t(lineSize) * r;
                    convert.Convert(starts.data(), w, image.GetBits(h - 1 - (y + r)));
                }
            }
            return true;
        });
    });
}

// libtiff's RGBA reader takes an unspecified first extra sample for alpha; it is alpha only
// when the file says so.
bool FirstExtraIsAlpha(TIFF* tif) {
    uint16_t extras = 0;
    uint16_t* kinds = nullptr;
    return TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extras, &kinds) && extras > 0 && kinds &&
           (kinds[0] == EXTRASAMPLE_ASSOCALPHA || kinds[0] == EXTRASAMPLE_UNASSALPHA);
}

// Where the pixel (x, y) of the picture as shown, rows counted from the top, lies in the
// picture as stored (w x h): the stored column is c0 + x * dcx + y * dcy, the row likewise.
struct StoredPlace {
    int64_t c0, dcx, dcy, r0, drx, dry;
};
StoredPlace PlaceOf(uint16_t orientation, int64_t w, int64_t h) {
    switch (orientation) {
        case ORIENTATION_TOPRIGHT: return {w - 1, -1, 0, 0, 0, 1};
        case ORIENTATION_BOTRIGHT: return {w - 1, -1, 0, h - 1, 0, -1};
        case ORIENTATION_BOTLEFT: return {0, 1, 0, h - 1, 0, -1};
        case ORIENTATION_LEFTTOP: return {0, 0, 1, 0, 1, 0};
        case ORIENTATION_RIGHTTOP: return {0, 0, 1, h - 1, -1, 0};
        case ORIENTATION_RIGHTBOT: return {w - 1, 0, -1, h - 1, -1, 0};
        case ORIENTATION_LEFTBOT: return {w - 1, 0, -1, 0, 1, 0};
        default: return {0, 1, 0, 0, 0, 1};
    }
}

// Shows the stored picture as the orientation tag says: mirrored, or turned with width and
// height swapped (2 to 8; anything else leaves it as stored).
Status Orient(CxImage& image, uint16_t orientation) {
    if (orientation < ORIENTATION_TOPRIGHT || orientation > ORIENTATION_LEFTBOT) return Status();
    const bool turned = orientation >= ORIENTATION_LEFTTOP;
    const uint32_t w = image.GetWidth(), h = image.GetHeight();
    const uint32_t outW = turned ? h : w, outH = turned ? w : h;
    CxImage out;
    if (Status made = CreateWithinPixelBudget(out, outW, outH, image.GetBpp()); !made) return made;
    out.SetPalette(image.GetPalette(), image.GetNumColors());
    out.SetTransIndex(image.GetTransIndex());
    out.SetXDPI(turned ? image.GetYDPI() : image.GetXDPI());
    out.SetYDPI(turned ? image.GetXDPI() : image.GetYDPI());
    const size_t bytes = image.GetBpp() / 8;
    const StoredPlace place = PlaceOf(orientation, w, h);
    std::vector<const uint8_t*> stored(h);  // stored rows from the top
    for (uint32_t r = 0; r < h; ++r) stored[r] = std::as_const(image).GetBits(h - 1 - r);
    out.PrepareRows(0, outH);
    for (uint32_t y = 0; y < outH; ++y) {
        uint8_t* row = out.GetBits(outH - 1 - y);
        for (uint32_t x = 0; x < outW; ++x) {
            const int64_t c = place.c0 + x * place.dcx + y * place.dcy;
            const int64_t r = place.r0 + x * place.drx + y * place.dry;
            std::memcpy(row + x * bytes, stored[size_t(r)] + size_t(c) * bytes, bytes);
        }
    }
    image.Transfer(out);
    return Status();
}

// libtiff's RGBA reader on one handle, ended with it.
struct RgbaReader {
    TIFFRGBAImage rgba{};
    bool begun = false;
    std::vector<uint32_t> raster;
    ~RgbaReader() {
        if (begun) TIFFRGBAImageEnd(&rgba);
    }
};

bool ReadRgba(ByteSource& bytes, Handle& main, CxImage& image, uint32_t w, uint32_t h, Status& failure) {
    TIFF* tif = main.tif;
    char message[1024] = {};
    if (!TIFFRGBAImageOK(tif, message)) {
        failure = Status(Reason::BadPicture, std::string("TIFF: ") + message);
        return false;
    }
    if (failure = CreateWithinPixelBudget(image, w, h, 24); !failure) return false;
    // The RGBA buffers of all threads together hold about 4 MB, small next to the picture.
    // A piece holds whole tiles or strips where those are not too large, so that none is
    // decoded twice: a row of tiles is cut across into groups of tiles; strips are grouped
    // into bands of whole rows.
    const unsigned threads = GetThreadCount();
    const uint64_t budget = std::max<uint64_t>(1, (uint64_t(4) << 20) / threads);
    constexpr uint64_t kLargestUnit = uint64_t(64) << 20;
    uint32_t tileW = 0, unit = 0;
    uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
    if (TIFFIsTiled(tif)) {
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tileW);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &unit);
    } else {
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &unit);
    }
    // libtiff mirrors orientations 2 to 4 itself; turned ones are read as stored and turned after.
    const bool turned = orientation >= ORIENTATION_LEFTTOP && orientation <= ORIENTATION_LEFTBOT;
    const bool alpha = FirstExtraIsAlpha(tif);
    uint32_t band = 0, pieceWidth = w;
    // Pieces narrower than the picture only where libtiff need not mirror the rows.
    const bool upright = turned || orientation == ORIENTATION_TOPLEFT || orientation == ORIENTATION_BOTLEFT;
    if (tileW > 0 && unit > 0 && upright && uint64_t(tileW) * unit * 4 <= kLargestUnit) {
        band = std::min(unit, h);
        const uint64_t tiles = std::max<uint64_t>(1, budget / (uint64_t(tileW) * unit * 4));
        pieceWidth = uint32_t(std::min<uint64_t>(w, tiles * tileW));
    } else {
        uint64_t rows = std::max<uint64_t>(1, budget / (uint64_t(w) * 4));
        if (unit > 1 && unit < h && uint64_t(unit) * w * 4 <= kLargestUnit) rows = std::max<uint64_t>(unit, rows / unit * unit);
        band = uint32_t(std::min<uint64_t>(rows, h));
    }
    const uint64_t across = (uint64_t(w) + pieceWidth - 1) / pieceWidth;
    const uint64_t pieces = (uint64_t(h) + band - 1) / band * across;
    return DecodePieces(bytes, main, pieces, threads, [&](TIFF* t) {
        auto reader = std::make_shared<RgbaReader>();
        char text[1024] = {};
        reader->begun = TIFFRGBAImageBegin(&reader->rgba, t, 1, text) != 0;
        if (turned) reader->rgba.orientation = ORIENTATION_TOPLEFT;
        if (reader->begun) reader->raster.resize(size_t(pieceWidth) * band);
        return PieceDecoder([&, reader](uint64_t piece) {
            if (!reader->begun) return false;
            const uint32_t y0 = uint32_t(piece / across * band), rows = std::min(band, h - y0);
            const uint32_t x0 = uint32_t(piece % across * pieceWidth), cols = std::min(pieceWidth, w - x0);
            if (x0 == 0) image.PrepareRows(h - y0 - rows, rows);
            reader->rgba.row_offset = int(y0);
            reader->rgba.col_offset = int(x0);
            if (!TIFFRGBAImageGet(&reader->rgba, reader->raster.data(), cols, rows)) return false;
            // The band comes bottom row first, as our storage rows do.
            for (uint32_t r = 0; r < rows; ++r) {
                const uint32_t* in = reader->raster.data() + size_t(r) * cols;
                uint8_t* out = image.GetBits(h - y0 - rows + r) + size_t(x0) * 3;
                for (uint32_t x = 0; x < cols; ++x) {
                    const uint32_t p = in[x];
                    const uint32_t white = alpha ? 255 - TIFFGetA(p) : 0;  // samples are premultiplied
                    out[3 * size_t(x)] = uint8_t(std::min<uint32_t>(TIFFGetB(p) + white, 255));
                    out[3 * size_t(x) + 1] = uint8_t(std::min<uint32_t>(TIFFGetG(p) + white, 255));
                    out[3 * size_t(x) + 2] = uint8_t(std::min<uint32_t>(TIFFGetR(p) + white, 255));
                }
            }
            return true;
        });
    });
}

}  // namespace

Status DecodeTiff(CxImage& image, ByteSource& source, ReaderWarnings*) {
    image.Destroy();
    uint8_t head[4] = {};
    if (source.Size() < 8 || source.ReadAt(0, head, 4) != 4) return Status(Reason::NotAPicture);
    if (std::memcmp(head, "II*\0", 4) != 0 && std::memcmp(head, "MM\0*", 4) != 0 &&
        std::memcmp(head, "II+\0", 4) != 0 && std::memcmp(head, "MM\0+", 4) != 0)
        return Status(Reason::NotAPicture);
    Handle main;
    Status failure;
    const bool opened = main.Open(source, failure);
    if (!failure.ok()) return failure;
    auto damaged = [&main] {
        return Status(Reason::BadPicture,
                      main.damage.first.empty() ? "TIFF: the picture cannot be decoded" : main.damage.first);
    };
    if (!opened) return damaged();
    TIFF* tif = main.tif;

    uint32_t w = 0, h = 0;
    uint16_t photometric = 0, bits = 1, samples = 1;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h) || w == 0 || h == 0)
        return damaged();
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);

    bool ok = false;
    try {
        SampleLayout layout;
        uint16_t orientation = ORIENTATION_TOPLEFT;
        TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
        if (SampleReaderTakes(tif, photometric, bits, samples, layout)) {
            ok = ReadSamples(source, main, image, w, h, layout, failure);
        } else {
            ok = ReadRgba(source, main, image, w, h, failure);
            if (orientation < ORIENTATION_LEFTTOP) orientation = ORIENTATION_TOPLEFT;  // libtiff's work
        }
        if (ok && !main.damage.found) {
            ReadResolution(tif, image);
            failure = Orient(image, orientation);
            ok = failure.ok();
        }
    } catch (const std::bad_alloc&) {
        failure = Status(Reason::NoMemory);
    }
    if (ok && !main.damage.found) return Status();
    image.Destroy();
    return failure ? damaged() : failure;
}
