// Nearest-colour mapping onto a palette through a 64 x 64 x 64 colour cache.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "imagekit/CxImage.h"

class TurnTaking;

inline constexpr size_t kColourCacheSize = 64 * 64 * 64;

// Palette index for a colour; cache holds kColourCacheSize bytes (0 = not yet computed).
uint8_t MapColour(uint8_t blue, uint8_t green, uint8_t red, uint32_t count, const CxPaletteEntry* palette,
                  uint8_t* cache);

// Converts a 24-bit picture to 8 bits against palette (256 entries); destination null =
// the image itself. Bands of rows are mapped on several threads, with the result of mapping
// them one after another.
void MapImageToPalette(CxImage& image, uint32_t count, const CxPaletteEntry* palette, uint8_t* cache,
                       CxImage* destination);

// Maps 24-bit pixels onto a palette through one cache shared by several threads, with the
// results of mapping them one after another in the order of their turns: a cell of the cache
// takes the index of the first colour met in it in that order, as when mapped on one thread.
// One per thread.
class OrderedPaletteMapper {
public:
    OrderedPaletteMapper(uint32_t count, const CxPaletteEntry* palette, uint8_t* cache);

    // Maps storage rows [rowBegin, rowEnd) of source into the same rows of target (8 bits,
    // the same size), taking `turn` to note in the cache the cells first met in them. False
    // when the turns were cancelled (the rows are then unfinished).
    bool MapRows(const CxImage& source, CxImage& target, uint32_t rowBegin, uint32_t rowEnd, TurnTaking& turns,
                 uint64_t turn);
    // Converts a 24-bit picture in place, as MapImageToPalette does, in one turn. A picture
    // whose 8-bit form cannot be had stays as it is (its turn is still taken).
    bool MapPicture(CxImage& image, TurnTaking& turns, uint64_t turn);

private:
    uint32_t m_count;
    const CxPaletteEntry* m_palette;
    uint8_t* m_cache;
    std::vector<uint32_t> m_seen;  // per cell: the stamp of the rows it was last noted in
    uint32_t m_stamp = 0;
    std::vector<std::pair<uint32_t, uint32_t>> m_firstMet;  // cell, colour; in the order met
};
