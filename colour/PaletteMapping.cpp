#include "colour/PaletteMapping.h"

#include <algorithm>
#include <atomic>
#include <limits>

#include "imagekit/Parallel.h"

namespace {

inline uint32_t CellOf(uint8_t blue, uint8_t green, uint8_t red) {
    return (uint32_t(red >> 2) << 12) | (uint32_t(green >> 2) << 6) | uint32_t(blue >> 2);
}

// Nearest of entries 1 to count - 1 (0 with fewer than two), lowest index on ties.
uint8_t NearestEntry(uint8_t blue, uint8_t green, uint8_t red, uint32_t count, const CxPaletteEntry* palette) {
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
    return uint8_t(best);
}

// Other threads read the cache while one notes new cells in it.
inline uint8_t LoadCell(uint8_t* cache, uint32_t cell) {
    return std::atomic_ref<uint8_t>(cache[cell]).load(std::memory_order_relaxed);
}

inline void StoreCell(uint8_t* cache, uint32_t cell, uint8_t value) {
    std::atomic_ref<uint8_t>(cache[cell]).store(value, std::memory_order_relaxed);
}

// Rows per band of a picture mapped on several threads.
constexpr uint64_t kBandPixels = uint64_t(1) << 16;

}  // namespace

uint8_t MapColour(uint8_t blue, uint8_t green, uint8_t red, uint32_t count, const CxPaletteEntry* palette,
                  uint8_t* cache) {
    const uint32_t cell = CellOf(blue, green, red);
    if (cache[cell] != 0) return cache[cell];
    const uint8_t best = NearestEntry(blue, green, red, count, palette);
    // With fewer than two entries the answer is 0, which the cache cannot hold.
    cache[cell] = best;
    return best;
}

OrderedPaletteMapper::OrderedPaletteMapper(uint32_t count, const CxPaletteEntry* palette, uint8_t* cache)
    : m_count(count), m_palette(palette), m_cache(cache) {}

bool OrderedPaletteMapper::MapRows(const CxImage& source, CxImage& target, uint32_t rowBegin, uint32_t rowEnd,
                                   TurnTaking& turns, uint64_t turn) {
    const uint32_t width = source.GetWidth();
    // Pixels whose cells are known take their index now; the others wait for the turn.
    if (m_seen.empty()) m_seen.assign(kColourCacheSize, 0);
    if (++m_stamp == 0) {
        std::fill(m_seen.begin(), m_seen.end(), 0);
        m_stamp = 1;
    }
    m_firstMet.clear();
    for (uint32_t y = rowBegin; y < rowEnd; ++y) {
        const uint8_t* src = source.GetBits(y);
        uint8_t* dst = target.GetBits(y);
        for (uint32_t x = 0; x < width; ++x, src += 3) {
            const uint32_t cell = CellOf(src[0], src[1], src[2]);
            const uint8_t known = LoadCell(m_cache, cell);
            dst[x] = known;
            if (known == 0 && m_seen[cell] != m_stamp) {
                m_seen[cell] = m_stamp;
                m_firstMet.emplace_back(cell, uint32_t(src[0]) | uint32_t(src[1]) << 8 | uint32_t(src[2]) << 16);
            }
        }
    }
    // In turn: a cell no earlier rows have met takes the index of the first colour met here.
    if (!turns.Wait(turn)) return false;
    for (const auto& [cell, colour] : m_firstMet) {
        if (LoadCell(m_cache, cell) != 0) continue;
        StoreCell(m_cache, cell, NearestEntry(uint8_t(colour), uint8_t(colour >> 8), uint8_t(colour >> 16), m_count,
                                              m_palette));
    }
    turns.End(turn);
    if (m_firstMet.empty()) return true;
    for (uint32_t y = rowBegin; y < rowEnd; ++y) {
        const uint8_t* src = source.GetBits(y);
        uint8_t* dst = target.GetBits(y);
        for (uint32_t x = 0; x < width; ++x, src += 3) {
            if (dst[x] != 0) continue;
            const uint8_t cached = LoadCell(m_cache, CellOf(src[0], src[1], src[2]));
            dst[x] = cached != 0 ? cached : NearestEntry(src[0], src[1], src[2], m_count, m_palette);
        }
    }
    return true;
}

bool OrderedPaletteMapper::MapPicture(CxImage& image, TurnTaking& turns, uint64_t turn) {
    CxImage result;
    if (image.GetBpp() != 24 || !image.IsValid() || !m_palette || !m_cache ||
        !result.Create(image.GetWidth(), image.GetHeight(), 8)) {
        if (!turns.Wait(turn)) return false;
        turns.End(turn);
        return true;
    }
    result.SetPalette(m_palette, 256);
    if (!MapRows(image, result, 0, image.GetHeight(), turns, turn)) return false;
    image.Transfer(result);
    return true;
}

void MapImageToPalette(CxImage& image, uint32_t count, const CxPaletteEntry* palette, uint8_t* cache,
                       CxImage* destination) {
    if (image.GetBpp() != 24 || !image.IsValid() || !palette || !cache) return;
    const uint32_t width = image.GetWidth();
    const uint32_t height = image.GetHeight();
    CxImage result;
    if (!result.Create(width, height, 8) || !result.IsValid()) return;
    result.SetPalette(palette, 256);

    const uint64_t bandRows = std::max<uint64_t>(1, kBandPixels / width);
    ChunkCounter bands(height, bandRows);
    if (bands.Threads() <= 1) {
        for (uint32_t y = 0; y < height; ++y) {
            const uint8_t* src = image.GetBits(y);
            uint8_t* dst = result.GetBits(y);
            for (uint32_t x = 0; x < width; ++x, src += 3) {
                const uint8_t cached = cache[CellOf(src[0], src[1], src[2])];
                dst[x] = cached != 0 ? cached : MapColour(src[0], src[1], src[2], count, palette, cache);
            }
        }
    } else {
        // Bands of rows in storage order are the turns.
        TurnTaking turns;
        try {
            RunOnThreads(bands.Threads(), [&]() {
                try {
                    OrderedPaletteMapper mapper(count, palette, cache);
                    uint64_t begin = 0, end = 0;
                    while (bands.Next(begin, end))
                        if (!mapper.MapRows(image, result, uint32_t(begin), uint32_t(end), turns, begin / bandRows))
                            return;
                } catch (...) {
                    turns.Cancel();  // the others must not wait for a turn that will not come
                    throw;
                }
            });
        } catch (...) {
            return;  // as when the 8-bit picture cannot be had: the source stays as it was
        }
    }

    (destination ? destination : &image)->Transfer(result);
}
