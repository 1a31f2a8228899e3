// TIFF through libtiff, read as it is decoded: the first directory. Palette pictures become 8-bit
// with their colour map; everything else goes through libtiff's RGBA reader in bands and
// becomes 24-bit, alpha composited onto white.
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
    std::vector<uint8_t> rawTile;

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
        const tmsize_t size = TIFFTileSize(tif);
        if (size <= 0 || size > kMaxSingleAllocation) return;
        rawTile.resize(size_t(size));
        TIFFReadBufferSetup(tif, rawTile.data(), size);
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

// Rows in a piece of a striped picture: whole strips, about a megabyte.
uint32_t RowsPerPiece(TIFF* tif, uint32_t h, uint64_t rowBytes) {
    uint32_t strip = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &strip);
    strip = std::clamp<uint32_t>(strip, 1, h);
    const uint64_t wanted = std::max<uint64_t>(1, (uint64_t(1) << 20) / std::max<uint64_t>(rowBytes, 1));
    return uint32_t(std::min<uint64_t>(h, std::max<uint64_t>(1, wanted / strip) * strip));
}

// failure is set when the picture cannot be made; other failures are the file's damage.
bool ReadPalette(ByteSource& bytes, Handle& main, CxImage& image, uint32_t w, uint32_t h, uint16_t bits,
                 Status& failure) {
    TIFF* tif = main.tif;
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
        // A piece is a row of tiles.
        return DecodePieces(bytes, main, (uint64_t(h) + tileH - 1) / tileH, GetThreadCount(), [&](TIFF* t) {
            return PieceDecoder([&, t, tile = std::vector<uint8_t>(size_t(tileSize))](uint64_t piece) mutable {
                const uint32_t ty = uint32_t(piece * tileH), rows = std::min(tileH, h - ty);
                image.PrepareRows(h - ty - rows, rows);
                for (uint32_t tx = 0; tx < w; tx += tileW) {
                    if (TIFFReadTile(t, tile.data(), tx, ty, 0, 0) < 0) return false;
                    const uint32_t cols = std::min(tileW, w - tx);
                    for (uint32_t r = 0; r < rows; ++r)
                        Unpack(tile.data() + size_t(tileRowSize) * r, bits, cols, image.GetBits(h - 1 - (ty + r)) + tx);
                }
                return true;
            });
        });
    }
    const tmsize_t lineSize = TIFFScanlineSize(tif);
    if (lineSize <= 0 || uint64_t(lineSize) * 8 < uint64_t(w) * bits) return false;
    const uint32_t pieceRows = RowsPerPiece(tif, h, uint64_t(lineSize));
    return DecodePieces(bytes, main, (uint64_t(h) + pieceRows - 1) / pieceRows, GetThreadCount(), [&](TIFF* t) {
        return PieceDecoder([&, t, line = std::vector<uint8_t>(size_t(lineSize))](uint64_t piece) mutable {
            const uint32_t y0 = uint32_t(piece * pieceRows), rows = std::min(pieceRows, h - y0);
            image.PrepareRows(h - y0 - rows, rows);
            for (uint32_t y = y0; y < y0 + rows; ++y) {
                if (TIFFReadScanline(t, line.data(), y, 0) < 0) return false;
                Unpack(line.data(), bits, w, image.GetBits(h - 1 - y));
            }
            return true;
        });
    });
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
    uint32_t band = 0, pieceWidth = w;
    // Pieces narrower than the picture only where libtiff need not mirror the rows.
    const bool upright = orientation == ORIENTATION_TOPLEFT || orientation == ORIENTATION_BOTLEFT;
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
                    const uint32_t white = 255 - TIFFGetA(p);  // samples are premultiplied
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

Status DecodeTiff(CxImage& image, ByteSource& source) {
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
        if (photometric == PHOTOMETRIC_PALETTE && samples == 1 && (bits == 1 || bits == 2 || bits == 4 || bits == 8))
            ok = ReadPalette(source, main, image, w, h, bits, failure);
        else
            ok = ReadRgba(source, main, image, w, h, failure);
    } catch (const std::bad_alloc&) {
        failure = Status(Reason::NoMemory);
    }
    if (ok && !main.damage.found) {
        ReadResolution(tif, image);
        return Status();
    }
    image.Destroy();
    return failure ? damaged() : failure;
}
