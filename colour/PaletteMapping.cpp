#include "colour/PaletteMapping.h"

#include <limits>

namespace {

inline uint32_t CellOf(uint8_t blue, uint8_t green, uint8_t red) {
    return (uint32_t(red >> 2) << 12) | (uint32_t(green >> 2) << 6) | uint32_t(blue >> 2);
}

}  // namespace

uint8_t MapColour(uint8_t blue, uint8_t green, uint8_t red, uint32_t count, const CxPaletteEntry* palette,
                  uint8_t* cache) {
    const uint32_t cell = CellOf(blue, green, red);
    if (cache[cell] != 0) return cache[cell];

    // An 8-bit pixel can only name the first 256 entries; searching further would store
    // a truncated index.
    if (count > 256) count = 256;
    int32_t best = 0;
    int32_t bestDist = std::numeric_limits<int32_t>::max();
    for (uint32_t i = 1; i < count; ++i) {
        const int32_t dg = int32_t(palette[i].green) - green;
        const int32_t db = int32_t(palette[i].blue) - blue;
        const int32_t dr = int32_t(palette[i].red) - red;
        const int32_t dist = dg * dg + db * db + dr * dr;
        if (dist < bestDist) {
            best = int32_t(i);
            bestDist = dist;
            if (dist == 0) break;
        }
    }
    // With fewer than two entries the answer is 0, which the cache cannot hold.
    cache[cell] = uint8_t(best);
    return uint8_t(best);
}

void MapImageToPalette(CxImage& image, uint32_t count, const CxPaletteEntry* palette, uint8_t* cache,
                       CxImage* destination) {
    if (image.GetBpp() != 24 || !image.IsValid() || !palette || !cache) return;
    const uint32_t width = image.GetWidth();
    const uint32_t height = image.GetHeight();
    CxImage result;
    if (!result.Create(width, height, 8) || !result.IsValid()) return;
    result.SetPalette(palette, 256);

    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* src = image.GetBits(y);
        uint8_t* dst = result.GetBits(y);
        for (uint32_t x = 0; x < width; ++x, src += 3) {
            const uint8_t cached = cache[CellOf(src[0], src[1], src[2])];
            dst[x] = cached != 0 ? cached : MapColour(src[0], src[1], src[2], count, palette, cache);
        }
    }

    (destination ? destination : &image)->Transfer(result);
}
