// Nearest-colour mapping onto a palette through a 64 x 64 x 64 colour cache.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imagekit/CxImage.h"

inline constexpr size_t kColourCacheSize = 64 * 64 * 64;

// Palette index for a colour; cache holds kColourCacheSize bytes (0 = not yet computed).
uint8_t MapColour(uint8_t blue, uint8_t green, uint8_t red, uint32_t count, const CxPaletteEntry* palette,
                  uint8_t* cache);

// Converts a 24-bit picture to 8 bits against palette (256 entries); destination null =
// the image itself.
void MapImageToPalette(CxImage& image, uint32_t count, const CxPaletteEntry* palette, uint8_t* cache,
                       CxImage* destination);
