// TIFF writer on libtiff, into a growing memory buffer or straight into a file, in the
// machine's byte order.
// 8-bit pictures: LZW with horizontal differencing, min-is-black when the palette is the
// identity grey ramp, else a colour map. 24-bit pictures: RGB with JPEG compression at the
// picture's quality. 1- and 4-bit pictures are written as 8-bit palette pictures (the
// differencing predictor works on whole bytes), their palette padded with black.
#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "imagekit/Codecs.h"
#include "imagekit/CxImage.h"
#include "imagekit/FileSink.h"
#include "imagekit/NativeFile.h"

namespace {

// Where libtiff moves to: SEEK_SET, SEEK_CUR from pos or SEEK_END from size. Offsets are
// unsigned; relative moves backwards arrive as wrapped values.
bool SeekTarget(uint64_t pos, uint64_t size, toff_t offset, int whence, uint64_t& target) {
    // The base stays 0 for SEEK_SET, and for a whence value other than the three known ones.
    uint64_t base = 0;
    if (whence == SEEK_CUR) base = pos;
    else if (whence == SEEK_END) base = size;
    // The sum relies on unsigned wrap-around: from base 100 a move by -20 arrives as 2^64 - 20 and
    // gives 80.
    target = base + uint64_t(offset);
    // A step back beyond the start would wrap to a huge position, so -120 from base 100 is refused
    // here.
    if (whence != SEEK_SET && int64_t(offset) < 0 && uint64_t(-int64_t(offset)) > base) return false;
    // The limit keeps positions within a signed 64-bit file offset and also refuses a negative
    // SEEK_SET offset, which arrives as a huge value.
    return target <= uint64_t(std::numeric_limits<int64_t>::max());
}

// Closing the TIFF leaves the buffer or stream alone: it belongs to the caller, who still looks at
// it afterwards.
int CloseProc(thandle_t) { return 0; }
// Returning 0 tells libtiff that no memory mapping is available, so it uses the read hook instead.
int MapProc(thandle_t, void**, toff_t*) { return 0; }
void UnmapProc(thandle_t, void*, toff_t) {}

// Into a growing memory buffer.
struct TiffMemory {
    // Borrowed from the caller; it must outlive the TIFF handle, since closing can still write.
    std::vector<uint8_t>* out;
    uint64_t pos = 0;
    // Set when the buffer could not grow. libtiff sees just a failed write, so this is how
    // EncodeTiffUnchecked learns that memory ran out.
    bool failed = false;
};

TiffMemory& Memory(thandle_t handle) { return *static_cast<TiffMemory*>(handle); }

tmsize_t MemoryRead(thandle_t handle, void* buffer, tmsize_t size) {
    TiffMemory& m = Memory(handle);
    // A seek may have left pos beyond the end; testing that first keeps the subtraction below from
    // wrapping.
    if (size <= 0 || m.pos >= m.out->size()) return 0;
    const size_t n = size_t(std::min<uint64_t>(uint64_t(size), m.out->size() - m.pos));
    std::memcpy(buffer, m.out->data() + m.pos, n);
    m.pos += n;
    return tmsize_t(n);
}

// Overwrites bytes before the end and grows the buffer past it. With 10 bytes held and pos 16,
// writing 4 resizes to 20, and bytes 10 to 15 become zero.
tmsize_t MemoryWrite(thandle_t handle, void* buffer, tmsize_t size) {
    TiffMemory& m = Memory(handle);
    if (size < 0) return -1;
    const uint64_t end = m.pos + uint64_t(size);
    try {
        // Growing only when needed matters: libtiff goes back to patch earlier bytes, and a plain
        // resize to end would cut off what follows them.
        if (end > m.out->size()) m.out->resize(size_t(end));
    } catch (...) {
        m.failed = true;
        return -1;
    }
    if (size > 0) std::memcpy(m.out->data() + m.pos, buffer, size_t(size));
    m.pos = end;
    return size;
}

// Moves pos without growing the buffer; the size changes only when something is written there. A
// refused move leaves pos as it was.
toff_t MemorySeek(thandle_t handle, toff_t offset, int whence) {
    TiffMemory& m = Memory(handle);
    uint64_t target = 0;
    if (!SeekTarget(m.pos, m.out->size(), offset, whence, target)) return toff_t(-1);
    m.pos = target;
    return target;
}

toff_t MemorySize(thandle_t handle) { return Memory(handle).out->size(); }

// Straight into the output file. Moving past the end and writing there fills the gap with
// zeros, as the memory buffer's growth does.
struct TiffFile {
    FileSink* sink;
    std::FILE* file;
    uint64_t pos = 0;
    // Highest position written through this handle. It answers SEEK_END and the size hook without
    // asking the file system, and 0 at the end means nothing was written.
    uint64_t size = 0;
};

TiffFile& File(thandle_t handle) { return *static_cast<TiffFile*>(handle); }

tmsize_t FileRead(thandle_t handle, void* buffer, tmsize_t size) {
    TiffFile& f = File(handle);
    if (size <= 0) return 0;
    // A read error shows only as a short count, which libtiff checks itself.
    const size_t n = std::fread(buffer, 1, size_t(size), f.file);
    f.pos += n;
    return tmsize_t(n);
}

tmsize_t FileWrite(thandle_t handle, void* buffer, tmsize_t size) {
    TiffFile& f = File(handle);
    // A stop request is noticed here, between writes: the error return makes libtiff give up, and
    // WriteTiff then fails.
    if (size < 0 || f.sink->StopAsked()) return -1;
    // Cleared first so that an old errno cannot pass for the reason of this failure.
    errno = 0;
    if (std::fwrite(buffer, 1, size_t(size), f.file) != size_t(size)) {
        f.sink->Fail();
        return -1;
    }
    f.pos += uint64_t(size);
    // A write that patches earlier bytes must not lower the size, hence the maximum.
    f.size = std::max(f.size, f.pos);
    return size;
}

toff_t FileSeek(thandle_t handle, toff_t offset, int whence) {
    TiffFile& f = File(handle);
    uint64_t target = 0;
    if (!SeekTarget(f.pos, f.size, offset, whence, target)) return toff_t(-1);
    errno = 0;
    if (!SeekFile(f.file, target)) {
        f.sink->Fail();
        return toff_t(-1);
    }
    // Updated only after the stream has really moved, so pos and the stream agree after a failed
    // seek target.
    f.pos = target;
    return target;
}

toff_t FileSize(thandle_t handle) { return File(handle).size; }

// userData: where libtiff's last error goes (null for warnings).
int OnTiffMessage(TIFF*, void* userData, const char* module, const char* fmt, va_list ap) {
    if (auto* message = static_cast<std::string*>(userData)) {
        char text[256];
        // Longer messages are cut to 255 characters and a terminating zero. Each error replaces
        // the one before.
        std::vsnprintf(text, sizeof text, fmt, ap);
        *message = std::string("TIFF: ") + (module ? module : "tiff") + ": " + text;
    }
    return 1;  // handled: libtiff's global handlers stay silent
}

bool IsGreyRamp(const CxImage& image) {
    // Other depths end here, which also protects the loop: it reads 256 palette entries, and
    // Encodable has made sure that an 8-bit picture has them.
    if (image.GetBpp() != 8) return false;
    const CxPaletteEntry* palette = image.GetPalette();
    for (uint32_t i = 0; i < 256; ++i) {
        if (palette[i].red != i || palette[i].green != i || palette[i].blue != i) return false;
    }
    return true;
}

// Sets the tags, then writes the rows from top to bottom. The caller must have passed the picture
// through Encodable, and must close the handle whatever the result, even when the row buffer
// throws.
bool WriteTiff(TIFF* tif, const CxImage& image) {
    const uint32_t width = image.GetWidth();
    const uint32_t height = image.GetHeight();
    const uint32_t bpp = image.GetBpp();
    const bool rgb = bpp == 24;
    const bool grey = IsGreyRamp(image);

    // These calls take variable arguments, so nothing converts a value to the type libtiff reads.
    // The casts to uint32_t and double are therefore needed.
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
        // The compression must be set before the quality, and below before the predictor: those
        // tags exist only once their codec is chosen.
        ok = TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG) &&
             TIFFSetField(tif, TIFFTAG_JPEGQUALITY, std::clamp<int>(image.GetJpegQuality(), 1, 100));
    } else {
        ok = TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW) &&
             TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
        if (ok && !grey) {
            // Starts out zeroed, so a 4-bit picture fills entries 0 to 15 and the other 240 stay
            // black. libtiff copies the arrays, so they may go out of scope.
            uint16_t red[256] = {}, green[256] = {}, blue[256] = {};
            const CxPaletteEntry* palette = image.GetPalette();
            for (uint32_t i = 0; i < image.GetNumColors(); ++i) {
                // TIFF colour maps hold 16-bit values. Times 257 spreads 0 to 255 over the full
                // range: 255 gives 65535 and 128 gives 32896.
                red[i] = uint16_t(palette[i].red * 257);
                green[i] = uint16_t(palette[i].green * 257);
                blue[i] = uint16_t(palette[i].blue * 257);
            }
            ok = TIFFSetField(tif, TIFFTAG_COLORMAP, red, green, blue);
        }
    }
    if (!ok) return false;
    // Asked only now because the answer depends on the row size and the codec set above.
    uint32_t rowsPerStrip = TIFFDefaultStripSize(tif, 0);
    // JPEG works in blocks of 8 rows, so a strip must hold whole blocks: 13 rows become 16, and 16
    // stay 16. The 64-bit sum cannot overflow, and the cap is the largest multiple of 8 that fits
    // 32 bits.
    if (rgb) rowsPerStrip = uint32_t(std::min<uint64_t>((uint64_t(rowsPerStrip) + 7) / 8 * 8, 0xFFFFFFF8u));
    if (!TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip)) return false;

    // The codecs may change the row they are given (differencing works in place): hand them a copy.
    std::vector<uint8_t> row(size_t(width) * (rgb ? 3 : 1));
    for (uint32_t y = 0; y < height; ++y) {
        // Storage is bottom-up while the file is top-left: with height 3, rows 0, 1, 2 come from
        // storage rows 2, 1, 0.
        const uint32_t storageRow = height - 1 - y;
        if (rgb) {
            const uint8_t* src = image.GetBits(storageRow);
            for (uint32_t x = 0; x < width; ++x) {
                // Stored pixels are blue, green, red; the file wants red first.
                row[3 * x] = src[3 * x + 2];
                row[3 * x + 1] = src[3 * x + 1];
                row[3 * x + 2] = src[3 * x];
            }
        } else if (bpp == 8) {
            std::memcpy(row.data(), image.GetBits(storageRow), width);
        } else {
            // Unpacks 1- and 4-bit pixels to one index per byte, as the 8-bit sample size
            // promises.
            for (uint32_t x = 0; x < width; ++x) row[x] = image.GetPixelIndex(x, storageRow);
        }
        if (TIFFWriteScanline(tif, row.data(), y, 0) < 0) return false;
    }
    // Writes the last strip and the directory while a failure can still be reported; TIFFClose
    // returns nothing.
    return TIFFFlush(tif) == 1;
}

bool Encodable(const CxImage& image) {
    const uint32_t bpp = image.GetBpp();
    if (!image.IsValid() || image.GetWidth() == 0 || image.GetHeight() == 0) return false;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24) return false;
    // The palette must be full: 2, 16 or 256 colours, and none for 24 bits. WriteTiff relies on
    // this for its 256-entry colour arrays.
    return image.GetNumColors() == (bpp == 24 ? 0u : (1u << bpp));
}

// Writes the picture through the client hooks; failure says why (libtiff's own message, or
// no memory).
Status WriteThrough(const CxImage& image, const char* name, thandle_t handle, TIFFReadWriteProc read,
                    TIFFReadWriteProc write, TIFFSeekProc seek, TIFFSizeProc size) {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) return Status(Reason::NoMemory);
    // The error handler keeps a pointer to this string, so it must live until after TIFFClose,
    // which can still report errors.
    std::string message;
    TIFFOpenOptionsSetErrorHandlerExtR(options, OnTiffMessage, &message);
    TIFFOpenOptionsSetWarningHandlerExtR(options, OnTiffMessage, nullptr);
    TIFF* tif = TIFFClientOpenExt(name, "w", handle, read, write, seek, CloseProc, size, MapProc, UnmapProc, options);
    // The open call has taken over the handlers, so the options can go even when it failed.
    TIFFOpenOptionsFree(options);
    if (!tif) return Status(Reason::CannotEncode, message);
    Status result;
    // Catching here rather than further out lets TIFFClose run and release the handle.
    try {
        if (!WriteTiff(tif, image)) result = Status(Reason::CannotEncode, message);
    } catch (const std::bad_alloc&) {
        result = Status(Reason::NoMemory);
    }
    TIFFClose(tif);
    return result;
}

Status EncodeTiffUnchecked(const CxImage& image, std::vector<uint8_t>& out) {
    if (!Encodable(image)) return Status(Reason::CannotEncode);
    TiffMemory memory{&out};
    Status result = WriteThrough(image, "memory", &memory, MemoryRead, MemoryWrite, MemorySeek, MemorySize);
    // Checked before the result, since libtiff's own message would hide the lack of memory; this
    // also catches a failure during TIFFClose.
    if (memory.failed) return Status(Reason::NoMemory);
    if (result && out.empty()) return Status(Reason::CannotEncode);
    return result;
}

Status EncodeTiffUnchecked(const CxImage& image, FileSink& sink) {
    if (!Encodable(image)) return Status(Reason::CannotEncode);
    std::FILE* file = sink.Stream();
    if (!file) return Status::FromErrno(sink.Error());
    TiffFile handle{&sink, file};
    Status result = WriteThrough(image, "file", &handle, FileRead, FileWrite, FileSeek, FileSize);
    // The sink's error goes first: it gives the system's reason, such as a full disk, and covers
    // writes made while closing.
    if (sink.Error()) return Status::FromErrno(sink.Error());
    if (result && handle.size == 0) return Status(Reason::CannotEncode);
    return result;
}

}  // namespace

Status EncodeTiff(const CxImage& image, std::vector<uint8_t>& out) {
    // The writer takes the vector as the whole file, starting at position 0, so old contents would
    // end up in it.
    out.clear();
    Status result;
    try {
        result = EncodeTiffUnchecked(image, out);
    } catch (const std::bad_alloc&) {
        result = Status(Reason::NoMemory);
    }
    // Swapping with an empty vector drops the partial file and gives its memory back, which clear
    // would not do.
    if (!result) std::vector<uint8_t>().swap(out);
    return result;
}

// Turns a lack of memory into a status; bytes already written are not taken back here.
Status EncodeTiff(const CxImage& image, FileSink& file) {
    try {
        return EncodeTiffUnchecked(image, file);
    } catch (const std::bad_alloc&) {
        return Status(Reason::NoMemory);
    }
}
