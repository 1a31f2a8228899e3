// Windows BMP writer: file header, 40-byte information header, palette, rows bottom-up.
// The picture's storage already has the BMP row layout, so rows are copied as they are.
#include <algorithm>
#include <vector>
#include <new>

#include "imagekit/ByteSink.h"
#include "imagekit/Codecs.h"
#include "imagekit/CxImage.h"

namespace {

constexpr uint32_t kFileHeaderSize = 14;
constexpr uint32_t kInfoHeaderSize = 40;

void PutLe16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void PutLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

bool EncodeBmpUnchecked(const CxImage& image, ByteSink& out) {
    const uint32_t width = image.GetWidth();
    const uint32_t height = image.GetHeight();
    const uint32_t bpp = image.GetBpp();
    if (!image.IsValid() || width == 0 || height == 0) return false;
    if (width > 0x7FFFFFFF || height > 0x7FFFFFFF) return false;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24) return false;
    const uint32_t colours = bpp == 24 ? 0 : (1u << bpp);
    if (image.GetNumColors() != colours) return false;

    const uint64_t rowBytes = (uint64_t(width) * bpp + 31) / 32 * 4;
    if (rowBytes != image.GetEffWidth()) return false;
    const uint64_t pixelBytes = rowBytes * height;
    const uint64_t offset = kFileHeaderSize + kInfoHeaderSize + uint64_t(colours) * 4;
    const uint64_t total = offset + pixelBytes;
    if (total > 0xFFFFFFFFu) return false;  // the file header stores the size in 32 bits
    out.Expect(total);

    uint8_t header[kFileHeaderSize + kInfoHeaderSize + 256 * 4] = {};
    uint8_t* h = header;
    h[0] = 'B';
    h[1] = 'M';
    PutLe32(h + 2, uint32_t(total));
    PutLe32(h + 10, uint32_t(offset));

    uint8_t* info = h + kFileHeaderSize;
    PutLe32(info + 0, kInfoHeaderSize);
    PutLe32(info + 4, width);
    PutLe32(info + 8, height);  // positive: bottom-up rows
    PutLe16(info + 12, 1);
    PutLe16(info + 14, bpp);
    PutLe32(info + 16, 0);      // no compression
    PutLe32(info + 20, uint32_t(pixelBytes));
    PutLe32(info + 24, CxImage::DpiToPixelsPerMetre(image.GetXDPI()));
    PutLe32(info + 28, CxImage::DpiToPixelsPerMetre(image.GetYDPI()));
    PutLe32(info + 32, colours);
    PutLe32(info + 36, 0);

    uint8_t* pal = info + kInfoHeaderSize;
    const CxPaletteEntry* palette = image.GetPalette();
    for (uint32_t i = 0; i < colours; ++i) {
        pal[4 * i] = palette[i].blue;
        pal[4 * i + 1] = palette[i].green;
        pal[4 * i + 2] = palette[i].red;
        pal[4 * i + 3] = 0;
    }
    if (!out.Write(header, size_t(offset))) return false;

    // Padding belongs to the file: it is written zero whatever the picture's storage holds
    // there, including the unused low bits of a partly used last byte of 1- and 4-bit rows.
    // Runs of rows already clean go out straight from the picture; others are mended in a copy.
    const uint64_t usedBits = uint64_t(width) * bpp;
    const size_t fullBytes = size_t(usedBits / 8);
    const uint32_t tailBits = uint32_t(usedBits % 8);
    const uint8_t unusedMask = tailBits ? uint8_t(0xFF >> tailBits) : 0;  // in the last used byte
    const size_t padStart = fullBytes + (tailBits ? 1 : 0);
    auto isClean = [&](const uint8_t* row) {
        if (tailBits && (row[fullBytes] & unusedMask)) return false;
        for (size_t i = padStart; i < rowBytes; ++i)
            if (row[i]) return false;
        return true;
    };
    std::vector<uint8_t> mended;
    const uint8_t* bits = image.GetBits(0);
    for (uint32_t y = 0; y < height;) {
        const uint8_t* first = bits + size_t(y * rowBytes);
        uint32_t end = y;
        while (end < height && isClean(bits + size_t(end * rowBytes))) ++end;
        if (end > y) {
            if (!out.Write(first, size_t((end - y) * rowBytes))) return false;
            y = end;
            continue;
        }
        mended.assign(first, first + rowBytes);
        if (tailBits) mended[fullBytes] &= uint8_t(~unusedMask);
        std::fill(mended.begin() + padStart, mended.end(), uint8_t(0));
        if (!out.Write(mended.data(), mended.size())) return false;
        ++y;
    }
    return true;
}

}  // namespace

bool EncodeBmp(const CxImage& image, ByteSink& out) {
    try {
        return EncodeBmpUnchecked(image, out);
    } catch (const std::bad_alloc&) {
        out.NoteNoMemory();
        return false;
    } catch (...) {
        return false;
    }
}
