// OZF2 map files: the first level's grid of zlib-compressed 64 x 64 tiles, put together into
// one 8-bit picture with the level's palette.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <zlib.h>

#include "imagekit/CxImage.h"
#include "readers/ReaderOptions.h"

inline constexpr int kOzf2TileSide = 64;
inline constexpr int kOzf2TileBytes = kOzf2TileSide * kOzf2TileSide;

// The whole file, read into memory rather than mapped: a file that another program shortens
// while it is read then fails the read cleanly, where a mapping would fault on the lost pages.
// Belongs to one read, so reads may run at once in different threads.
struct Ozf2Mapping {
    std::vector<uint8_t> bytes;
};

// The zlib stream and the one tile's output of a read.
struct Ozf2Inflater {
    z_stream stream{};
    std::array<uint8_t, kOzf2TileBytes> buffer{};
};

// Reads the whole file into mapping, or says why not (nothing held then; an empty file fails).
Status MapOzf2File(const std::string& fileName, Ozf2Mapping& mapping);

// Lets the bytes go; may be called any number of times.
void ReleaseOzf2File(Ozf2Mapping& mapping);

// Inflates one tile's stream (initialised by the caller) into the 4096-byte buffer. Returns the
// number of bytes produced, or -1 when the stream is damaged or does not end within the buffer.
int InflateOzf2Tile(Ozf2Inflater& inflater, const uint8_t* data, size_t length);

// Reads the first level into target, 8 bits: the map's declared size (the first 8 bytes of the
// level header) when it fits the tile grid (within it, short of it by less than a tile row or
// column, or by exactly the extra one some writers add), else tilesAcross x 64 by tilesDown x 64
// pixels with a warning. A file that cannot be read, whose tables do not fit, whose picture is
// over the pixel budget or whose first tile does not inflate to 4096 bytes fails with target
// untouched. A later tile that does not inflate stops the read with its reason, leaving in
// target the picture with the tiles decoded so far (index 0 elsewhere); that picture counts as
// loaded. 0 tiles across or down: fails with target left empty.
Status LoadOzf2(CxImage& target, const std::string& fileName, ReaderWarnings* warnings = nullptr);
