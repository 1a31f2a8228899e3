// The fewest bytes a ZMT2 file can take, from its tile grid alone, so that a picture whose
// file cannot stay within the format's offsets is told so before any work is done.
#pragma once

#include <cstdint>

#include "tilemap/EncodingOptions.h"

// The header and level table, and for every level the settings store its index, its shared
// prefix of prefixLength bytes and at least one byte for each tile.
uint64_t SmallestTileMapSize(uint64_t width, uint64_t height, const EncodingOptions& settings, uint32_t prefixLength);
