// GIF89a writer: one image with a 256-entry global colour table and a graphic control
// extension. The first 784 bytes depend only on the size and the palette, so that tiles of
// one level share them.
#include <algorithm>
#include <new>

#include "imagekit/ByteSink.h"
#include "imagekit/Codecs.h"
#include "imagekit/CxImage.h"
#include "imagekit/GifLzw.h"

namespace {

constexpr size_t kHeaderLength = 800;  // up to the LZW minimum code size

uint8_t* PutLe16(uint8_t* p, uint32_t value) {
    p[0] = uint8_t(value);
    p[1] = uint8_t(value >> 8);
    return p + 2;
}

bool EncodeGifUnchecked(const CxImage& image, ByteSink& out) {
    const uint32_t width = image.GetWidth();
    const uint32_t height = image.GetHeight();
    const uint32_t bpp = image.GetBpp();
    if (!image.IsValid() || width == 0 || height == 0 || width > 0xFFFF || height > 0xFFFF) return false;
    // True colour would need a colour reduction, which the callers do beforehand.
    if (bpp != 1 && bpp != 4 && bpp != 8) return false;
    if (image.GetNumColors() != (1u << bpp) || !image.GetPalette()) return false;

    // Noise takes up to 12 bits per pixel.
    out.Expect(kHeaderLength + uint64_t(width) * height * 3 / 2);

    uint8_t header[kHeaderLength];
    uint8_t* p = header;
    static const char kSignature[] = "GIF89a";
    p = std::copy(kSignature, kSignature + 6, p);
    p = PutLe16(p, width);
    p = PutLe16(p, height);
    *p++ = 0xE7;  // global table of 256 entries, colour resolution 6
    *p++ = 0;     // background index
    *p++ = 0;     // aspect ratio
    // Palettes of 1- and 4-bit pictures are padded with black.
    const CxPaletteEntry* palette = image.GetPalette();
    const uint32_t colours = image.GetNumColors();
    for (uint32_t i = 0; i < 256; ++i) {
        const CxPaletteEntry c = i < colours ? palette[i] : CxPaletteEntry{};
        *p++ = c.red;
        *p++ = c.green;
        *p++ = c.blue;
    }

    const int32_t trans = image.GetTransIndex();
    const bool hasTrans = trans >= 0 && trans <= 255;
    *p++ = 0x21;
    *p++ = 0xF9;
    *p++ = 0x04;
    *p++ = hasTrans ? 0x01 : 0x00;
    p = PutLe16(p, 0);  // delay
    *p++ = hasTrans ? uint8_t(trans) : 0xFF;
    *p++ = 0;

    *p++ = 0x2C;
    p = PutLe16(p, 0);
    p = PutLe16(p, 0);
    p = PutLe16(p, width);
    p = PutLe16(p, height);
    *p++ = 0;  // no local table, not interlaced
    *p++ = 8;  // LZW minimum code size
    if (!out.Write(header, size_t(p - header))) return false;

    CGifLzwWriter lzw(out);
    std::vector<uint8_t> row;
    if (bpp != 8) row.resize(width);
    for (uint32_t y = 0; y < height && !lzw.Failed(); ++y) {
        const uint32_t storageRow = height - 1 - y;
        if (bpp == 8) {
            lzw.Write(image.GetBits(storageRow), width);
        } else {
            for (uint32_t x = 0; x < width; ++x) row[x] = image.GetPixelIndex(x, storageRow);
            lzw.Write(row.data(), width);
        }
    }
    lzw.Finish();
    static const uint8_t kTrailer = 0x3B;
    return !lzw.Failed() && out.Write(&kTrailer, 1);
}

}  // namespace

bool EncodeGif(const CxImage& image, ByteSink& out) {
    try {
        return EncodeGifUnchecked(image, out);
    } catch (const std::bad_alloc&) {
        out.NoteNoMemory();
        return false;
    } catch (...) {
        return false;
    }
}
