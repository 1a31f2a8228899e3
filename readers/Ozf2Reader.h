// OZF2 map files, and OZFx3 maps (OZF2 maps encrypted): the first level's grid of
// zlib-compressed 64 x 64 tiles, put together into one 8-bit picture with the level's palette.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "imagekit/CxImage.h"
#include "readers/OzfVariants.h"
#include "readers/ReaderOptions.h"

inline constexpr int kOzf2TileSide = 64;
inline constexpr int kOzf2TileBytes = kOzf2TileSide * kOzf2TileSide;

// Reads the first level into target, 8 bits, from the file a tile at a time (no copy of the
// whole file is held): the map's declared size (the first 8 bytes of the level header) when it
// lies within the tile grid and is not zero, else tilesAcross x 64 by tilesDown x 64 pixels
// with a warning. A file that cannot be read to its end (shortened meanwhile), whose tables do not
// fit, whose picture is over the pixel budget or whose first tile does not inflate to 4096
// bytes fails with target untouched. A later tile that does not inflate stops the read with
// its reason, also added to warnings, leaving in target the picture with the tiles decoded so
// far (index 0 elsewhere); that picture counts as loaded. 0 tiles across or down: fails with target left empty.
// An OZFx3 map is decrypted as it is read; one whose picture header no key decrypts, and an
// OZF4 map, fail with target untouched.
Status LoadOzf2(CxImage& target, const std::string& fileName, ReaderWarnings* warnings = nullptr);

// The variant the file's first bytes name; None when they name none, or the file cannot be read.
OzfVariant OzfMapVariant(const std::string& fileName);
