#include "imagekit/DecodeDib.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "imagekit/ByteSource.h"
#include "imagekit/CxImage.h"
#include "imagekit/PixelBudget.h"

namespace decode {
namespace {

enum Compression : uint32_t { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitfields = 3, kAlphaBitfields = 6 };

struct Header {
    uint32_t headerSize = 0;
    int64_t width = 0;
    int64_t height = 0;  // negative: rows stored top-down
    uint32_t bpp = 0;
    uint32_t compression = kRgb;
    uint32_t colorsUsed = 0;
    uint32_t xppm = 0, yppm = 0;
    uint32_t masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha
    size_t paletteOffset = 0;          // relative to the info header
    uint32_t paletteEntrySize = 4;
};

bool ParseHeader(const uint8_t* info, size_t available, Header& h) {
    if (available < 4) return false;
    h.headerSize = U32(info);
    if (h.headerSize > available) return false;
    if (h.headerSize == 12) {
        h.width = U16(info + 4);
        h.height = U16(info + 6);
        h.bpp = U16(info + 10);
        h.paletteEntrySize = 3;
        h.paletteOffset = 12;
        return true;
    }
    if (h.headerSize < 40) return false;
    h.width = int32_t(U32(info + 4));
    h.height = int32_t(U32(info + 8));
    h.bpp = U16(info + 14);
    h.compression = U32(info + 16);
    h.xppm = U32(info + 24);
    h.yppm = U32(info + 28);
    h.colorsUsed = U32(info + 32);
    // The 64-byte OS/2 header numbers its compressions differently; only the plain ones agree.
    if (h.headerSize == 64 && h.compression > kRle4) return false;
    h.paletteOffset = h.headerSize;
    if (h.compression == kBitfields || h.compression == kAlphaBitfields) {
        const size_t count = h.compression == kBitfields ? 3 : 4;
        // Inside the header from its 52-byte form on, after the 40-byte one otherwise.
        if (h.headerSize == 40) h.paletteOffset += count * 4;
        if (40 + count * 4 > available) return false;
        for (size_t i = 0; i < count; ++i) h.masks[i] = U32(info + 40 + 4 * i);
        // From the 56-byte header on (V4, V5), the alpha mask is part of the header.
        if (h.headerSize >= 56) h.masks[3] = U32(info + 52);
    }
    return true;
}

// One colour channel described by a bit mask, scaled to 0..255.
struct Channel {
    uint32_t mask = 0, shift = 0, bits = 0;
    explicit Channel(uint32_t m) : mask(m) {
        if (!m) return;
        shift = uint32_t(std::countr_zero(m));
        bits = uint32_t(std::countr_one(m >> shift));
    }
    uint8_t operator()(uint32_t pixel) const {
        if (!bits) return 0;
        const uint32_t v = (pixel & mask) >> shift;
        if (bits >= 8) return uint8_t(v >> (bits - 8));
        const uint32_t max = (1u << bits) - 1;
        return uint8_t((std::min(v, max) * 255 + max / 2) / max);
    }
};

// Walks an RLE8/RLE4 stream over a w x h bottom-up picture, handing put (x, y, index) every
// pixel inside it; put returns false to stop the walk early. False when the stream ends before
// its last row.
template <typename Put>
bool WalkRle(const uint8_t* p, const uint8_t* end, int64_t w, int64_t h, bool four, Put put) {
    int64_t x = 0, y = 0;
    while (y < h) {
        if (end - p < 2) return false;
        const uint8_t n = p[0], c = p[1];
        p += 2;
        if (n > 0) {
            for (int i = 0; i < n && x < w; ++i, ++x)
                if (!put(x, y, uint8_t(four ? ((i & 1) ? (c & 0x0F) : (c >> 4)) : c))) return true;
            continue;
        }
        switch (c) {
            case 0: x = 0; ++y; break;
            case 1: return true;
            case 2:
                if (end - p < 2) return false;
                x += p[0];
                y += p[1];
                p += 2;
                break;
            default: {
                const size_t bytes = four ? (size_t(c) + 1) / 2 : c;
                const size_t padded = (bytes + 1) & ~size_t(1);
                if (size_t(end - p) < padded) return false;
                for (int i = 0; i < c; ++i, ++x) {
                    const uint8_t v = four ? ((i & 1) ? (p[i / 2] & 0x0F) : (p[i / 2] >> 4)) : p[i];
                    if (x < w && y < h && !put(x, y, v)) return true;
                }
                p += padded;
                break;
            }
        }
    }
    return true;
}

// Whether the stream puts any pixel inside the picture: one that puts none is no picture.
bool RleDrawsAPixel(const uint8_t* p, const uint8_t* end, int64_t w, int64_t h, bool four) {
    bool drawn = false;
    WalkRle(p, end, w, h, four, [&](int64_t, int64_t, uint8_t) {
        drawn = true;
        return false;
    });
    return drawn;
}

// RLE8/RLE4 into a bottom-up palette picture. Pixels the stream skips keep index 0.
bool DecodeRle(CxImage& image, const uint8_t* p, const uint8_t* end, bool four) {
    return WalkRle(p, end, image.GetWidth(), image.GetHeight(), four, [&](int64_t x, int64_t y, uint8_t v) {
        image.SetPixelIndex(x, y, v);
        return true;
    });
}

}  // namespace

bool PeekDib(const uint8_t* data, size_t size, bool icon, uint32_t& width, uint32_t& height, uint32_t& bpp) {
    Header h;
    if (!ParseHeader(data, size, h)) return false;
    int64_t height64 = h.height < 0 ? -h.height : h.height;
    if (icon) height64 /= 2;
    if (h.width <= 0 || height64 <= 0 || height64 > UINT32_MAX) return false;
    width = uint32_t(h.width);
    height = uint32_t(height64);
    bpp = h.bpp;
    return true;
}

Status DecodeDib(CxImage& image, ByteSource& source, const DibLayout& layout) {
    image.Destroy();
    const Status damaged(Reason::BadPicture, layout.icon ? "ICO: an icon's bitmap is damaged or of no known kind"
                                                         : "BMP: the bitmap is damaged or of no known kind");
    const uint64_t size = source.Size();
    if (layout.infoOffset >= size) return damaged;
    const uint64_t available = size - layout.infoOffset;
    // The headers, masks and palette: the info header's size and at most 16 + 1024 bytes more.
    uint8_t sizeBytes[4] = {};
    if (source.ReadAt(layout.infoOffset, sizeBytes, 4) != 4) return damaged;
    std::vector<uint8_t> head;
    const uint64_t headLength = std::min<uint64_t>(available, uint64_t(U32(sizeBytes)) + 16 + 1024);
    if (!source.ReadExactly(layout.infoOffset, head, size_t(headLength))) return damaged;
    const uint8_t* info = head.data();
    Header h;
    if (!ParseHeader(info, head.size(), h)) return damaged;

    const bool topDown = h.height < 0;
    int64_t height = topDown ? -h.height : h.height;
    if (layout.icon) {
        if (topDown || !source.Memory()) return damaged;
        height /= 2;
    }
    if (h.width <= 0 || height <= 0 || h.width > UINT32_MAX || height > UINT32_MAX) return damaged;
    const uint32_t width = uint32_t(h.width), rows = uint32_t(height);
    // A declared size over the budget is named as such, even when the pixels are missing too.
    if (Status budget = CheckPixelBudget(width, rows); !budget) return budget;

    switch (h.compression) {
        case kRgb:
            if (h.bpp != 1 && h.bpp != 4 && h.bpp != 8 && h.bpp != 16 && h.bpp != 24 && h.bpp != 32) return damaged;
            break;
        case kRle8:
            if (h.bpp != 8 || topDown || layout.icon) return damaged;
            break;
        case kRle4:
            if (h.bpp != 4 || topDown || layout.icon) return damaged;
            break;
        case kBitfields:
        case kAlphaBitfields:
            if (h.bpp != 16 && h.bpp != 32) return damaged;
            break;
        default: return damaged;
    }

    // Palette.
    const uint32_t outBpp = h.bpp <= 8 ? h.bpp : 24;
    CxPaletteEntry palette[256] = {};
    uint32_t paletteCount = 0;
    if (h.bpp <= 8) {
        const uint32_t maxColours = 1u << h.bpp;
        paletteCount = h.colorsUsed ? std::min(h.colorsUsed, maxColours) : maxColours;
        const uint64_t paletteBytes = uint64_t(paletteCount) * h.paletteEntrySize;
        if (h.paletteOffset + paletteBytes > available) return damaged;
        for (uint32_t i = 0; i < paletteCount; ++i) {
            const uint8_t* e = info + h.paletteOffset + size_t(i) * h.paletteEntrySize;
            palette[i] = CxPaletteEntry{e[0], e[1], e[2], 0};
        }
    }
    // True-colour bitmaps may still carry a palette (a hint for displays) before the pixels.
    const uint64_t skipped = h.bpp <= 8 ? paletteCount : h.colorsUsed;
    const uint64_t pixelOffset = layout.pixelOffset
                                     ? layout.pixelOffset
                                     : layout.infoOffset + h.paletteOffset + skipped * h.paletteEntrySize;
    if (pixelOffset > size) return damaged;
    const uint64_t pixelBytes = size - pixelOffset;

    // The stored rows must be there before anything is allocated.
    const uint64_t stride = ((uint64_t(width) * h.bpp + 31) / 32) * 4;
    const bool rle = h.compression == kRle8 || h.compression == kRle4;
    if (!rle && stride * rows > pixelBytes) return damaged;
    // A run-length stream is read whole: such files are small by nature.
    std::vector<uint8_t> stream;
    const uint8_t* runs = nullptr;
    if (rle) {
        if (Status enough = CheckRunLengthBytes(size, width, rows); !enough) return enough;
        if (source.Memory()) {
            runs = source.Memory() + pixelOffset;
        } else {
            if (pixelBytes > (uint64_t(1) << 31))
                return Status(Reason::TooLargeForMemory, "a file of " + std::to_string(size) + " bytes");
            if (!source.ReadExactly(pixelOffset, stream, size_t(pixelBytes))) return damaged;
            runs = stream.data();
        }
        if (!RleDrawsAPixel(runs, runs + pixelBytes, width, rows, h.compression == kRle4)) return damaged;
    }

    if (Status created = CreateWithinPixelBudget(image, width, rows, outBpp); !created) return created;
    if (paletteCount) image.SetPalette(palette, paletteCount);
    if (h.xppm) image.SetXDPI(CxImage::PixelsPerMetreToDpi(h.xppm));
    if (h.yppm) image.SetYDPI(CxImage::PixelsPerMetreToDpi(h.yppm));

    if (rle) {
        if (!DecodeRle(image, runs, runs + pixelBytes, h.compression == kRle4)) {
            image.Destroy();
            return damaged;
        }
        return Status();
    }

    const bool useMasks = h.compression == kBitfields || h.compression == kAlphaBitfields;
    const uint32_t defaultMasks16[3] = {0x7C00, 0x03E0, 0x001F};
    const uint32_t defaultMasks32[3] = {0xFF0000, 0x00FF00, 0x0000FF};
    const uint32_t* masks = useMasks ? h.masks : (h.bpp == 16 ? defaultMasks16 : defaultMasks32);
    const Channel red(masks[0]), green(masks[1]), blue(masks[2]);
    // An alpha channel counts only when it is used: many writers leave it all zero.
    // Icons have their own rule for alpha, below.
    const Channel alpha(useMasks && h.bpp > 8 && !layout.icon ? h.masks[3] : 0);
    // Stored row r, from the file as it is decoded (or from memory).
    std::vector<uint8_t> rowBytes;
    auto storedRow = [&](uint32_t r, uint8_t* into) -> const uint8_t* {
        const uint64_t at = pixelOffset + stride * r;
        if (const uint8_t* memory = source.Memory()) return memory + at;
        if (!into) {
            if (rowBytes.size() != stride) rowBytes.resize(size_t(stride));
            into = rowBytes.data();
        }
        return source.ReadAt(at, into, size_t(stride)) == stride ? into : nullptr;
    };
    bool alphaUsed = false;
    if (alpha.bits && (h.bpp == 32 || h.bpp == 16)) {
        for (uint32_t r = 0; r < rows && !alphaUsed; ++r) {
            const uint8_t* src = storedRow(r, nullptr);
            if (!src) return damaged;
            for (uint32_t x = 0; x < width && !alphaUsed; ++x)
                alphaUsed = alpha(h.bpp == 32 ? U32(src + 4 * size_t(x)) : U16(src + 2 * size_t(x))) != 0;
        }
    }
    auto put = [&](uint8_t* dst, uint32_t v) {
        dst[0] = blue(v);
        dst[1] = green(v);
        dst[2] = red(v);
        if (alphaUsed) {
            const uint32_t a = alpha(v);
            for (int i = 0; i < 3; ++i) dst[i] = uint8_t((dst[i] * a + 255 * (255 - a) + 127) / 255);
        }
    };

    for (uint32_t r = 0; r < rows; ++r) {
        uint8_t* dst = image.GetBits(topDown ? rows - 1 - r : r);
        if (h.bpp <= 8 || h.bpp == 24) {
            // The stored row is the picture's row: read straight into it.
            const uint8_t* src = storedRow(r, dst);
            if (!src) {
                image.Destroy();
                return damaged;
            }
            if (src != dst) std::memcpy(dst, src, size_t(stride));
            continue;
        }
        const uint8_t* src = storedRow(r, nullptr);
        if (!src) {
            image.Destroy();
            return damaged;
        }
        if (h.bpp == 16) {
            for (uint32_t x = 0; x < width; ++x) put(dst + 3 * size_t(x), U16(src + 2 * size_t(x)));
        } else {
            for (uint32_t x = 0; x < width; ++x) put(dst + 3 * size_t(x), U32(src + 4 * size_t(x)));
        }
    }

    // Icons: hidden parts become white. Through the alpha of 32-bit entries when they have one,
    // else through the mask that follows the pixels; an entry of 8 bits or fewer whose mask
    // hides any pixel is raised to 24 bits for that.
    if (layout.icon) {
        const uint8_t* pixels = source.Memory() + pixelOffset;
        const uint64_t maskStride = ((uint64_t(width) + 31) / 32) * 4;
        const uint64_t maskOffset = stride * rows;
        const bool maskThere = maskOffset + maskStride * rows <= pixelBytes;
        auto hidden = [&](uint32_t x, uint32_t r) {
            return (pixels[maskOffset + maskStride * r + x / 8] >> (7 - x % 8)) & 1;
        };
        if (outBpp <= 8) {
            bool anyHidden = false;
            for (uint32_t r = 0; r < rows && maskThere && !anyHidden; ++r)
                for (uint32_t x = 0; x < width && !anyHidden; ++x) anyHidden = hidden(x, r);
            if (!anyHidden) return Status();
            if (!image.IncreaseBpp(24)) {
                image.Destroy();
                return Status(Reason::NoMemory);
            }
        }
        bool hasAlpha = false;
        if (h.bpp == 32)
            for (uint32_t r = 0; r < rows && !hasAlpha; ++r)
                for (uint32_t x = 0; x < width && !hasAlpha; ++x) hasAlpha = pixels[stride * r + 4 * size_t(x) + 3] != 0;
        const bool hasMask = !hasAlpha && maskThere;
        for (uint32_t r = 0; r < rows && (hasAlpha || hasMask); ++r) {
            uint8_t* dst = image.GetBits(r);
            for (uint32_t x = 0; x < width; ++x) {
                const uint32_t alpha = hasAlpha ? pixels[stride * r + 4 * size_t(x) + 3] : hidden(x, r) ? 0 : 255;
                for (int i = 0; i < 3; ++i) {
                    uint8_t& c = dst[3 * size_t(x) + i];
                    c = uint8_t((c * alpha + 255 * (255 - alpha) + 127) / 255);
                }
            }
        }
    }
    return Status();
}

}  // namespace decode
