// GIF89a writer: one image with a 256-entry global colour table and a graphic control
// extension. The first 784 bytes depend only on the size and the palette, so that tiles of
// one level share them.
#include <algorithm>

#include "imagekit/Codecs.h"
#include "imagekit/CxImage.h"
#include "imagekit/GifLzw.h"

namespace {

void PutLe16(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(uint8_t(value));
    out.push_back(uint8_t(value >> 8));
}

bool EncodeGifUnchecked(const CxImage& image, std::vector<uint8_t>& out) {
    const uint32_t width = image.GetWidth();
    const uint32_t height = image.GetHeight();
    const uint32_t bpp = image.GetBpp();
    if (!image.IsValid() || width == 0 || height == 0 || width > 0xFFFF || height > 0xFFFF) return false;
    // True colour would need a colour reduction, which the callers do beforehand.
    if (bpp != 1 && bpp != 4 && bpp != 8) return false;
    if (image.GetNumColors() != (1u << bpp) || !image.GetPalette()) return false;

    // Noise takes up to 12 bits per pixel; reserve for that, but only up to a modest bound
    // so that a large picture does not fail for memory it will not need.
    const uint64_t estimate = 800 + uint64_t(width) * height * 3 / 2;
    out.reserve(size_t(std::min<uint64_t>(estimate, uint64_t(1) << 24)));

    static const char kSignature[] = "GIF89a";
    out.insert(out.end(), kSignature, kSignature + 6);
    PutLe16(out, width);
    PutLe16(out, height);
    out.push_back(0xE7);  // global table of 256 entries, colour resolution 6
    out.push_back(0);     // background index
    out.push_back(0);     // aspect ratio
    // Palettes of 1- and 4-bit pictures are padded with black.
    const CxPaletteEntry* palette = image.GetPalette();
    const uint32_t colours = image.GetNumColors();
    for (uint32_t i = 0; i < 256; ++i) {
        const CxPaletteEntry c = i < colours ? palette[i] : CxPaletteEntry{};
        out.push_back(c.red);
        out.push_back(c.green);
        out.push_back(c.blue);
    }

    const int32_t trans = image.GetTransIndex();
    const bool hasTrans = trans >= 0 && trans <= 255;
    out.push_back(0x21);
    out.push_back(0xF9);
    out.push_back(0x04);
    out.push_back(hasTrans ? 0x01 : 0x00);
    PutLe16(out, 0);  // delay
    out.push_back(hasTrans ? uint8_t(trans) : 0xFF);
    out.push_back(0);

    out.push_back(0x2C);
    PutLe16(out, 0);
    PutLe16(out, 0);
    PutLe16(out, width);
    PutLe16(out, height);
    out.push_back(0);  // no local table, not interlaced
    out.push_back(8);  // LZW minimum code size

    CGifLzwWriter lzw(out);
    std::vector<uint8_t> row;
    if (bpp != 8) row.resize(width);
    for (uint32_t y = 0; y < height; ++y) {
        const uint32_t storageRow = height - 1 - y;
        if (bpp == 8) {
            lzw.Write(image.GetBits(storageRow), width);
        } else {
            for (uint32_t x = 0; x < width; ++x) row[x] = image.GetPixelIndex(x, storageRow);
            lzw.Write(row.data(), width);
        }
    }
    lzw.Finish();
    out.push_back(0x3B);
    return true;
}

}  // namespace

bool EncodeGif(const CxImage& image, std::vector<uint8_t>& out) {
    out.clear();
    try {
        if (EncodeGifUnchecked(image, out)) return true;
    } catch (...) {
    }
    std::vector<uint8_t>().swap(out);
    return false;
}
