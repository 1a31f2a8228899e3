// OZF2 maps made byte by byte for the tests: zlib tiles of 64 x 64 pixels with a known
// pattern, one level with its palette and tile table, as map tools write them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ozf2bytes {

void Put32(std::vector<uint8_t>& out, uint32_t v);
void Put16(std::vector<uint8_t>& out, uint16_t v);
void Set32(std::vector<uint8_t>& out, size_t at, uint32_t v);

// zlib's best compression; empty when it fails.
std::vector<uint8_t> Compress(const std::vector<uint8_t>& raw);

// Tile k's pixels, first row the bottom one.
std::vector<uint8_t> TilePixels(int k, size_t bytes = 4096);
// TilePixels(0) to TilePixels(count - 1).
std::vector<std::vector<uint8_t>> Tiles(int count);

// Palette word i: red i, green 255 - i, blue 7 i, the top byte given.
uint32_t PaletteWord(int i, uint32_t top);

// Where the parts of a written file lie, for the corruption tests.
struct Ozf2Layout {
    size_t levelHeader = 0;
    size_t levelTable = 0;
    size_t firstTile = 0;
};

// The 14- and 40-byte headers, one zoom level, the tiles, the level header (width, height,
// tiles across and down, palette, tile table), the level table, the trailer.
std::vector<uint8_t> BuildOzf2(int width, int height, int across, int down, const std::vector<std::vector<uint8_t>>& tiles,
                               uint32_t paletteTop = 0, Ozf2Layout* layout = nullptr);

// A 128 x 128 map of 2 x 2 tiles whose tile 1 inflates to a byte short: the read stops there
// with a warning, the picture holding tile 0.
std::vector<uint8_t> CutShortOzf2();

struct Ozf2LevelShape {
    int width, height, across, down;
    std::vector<std::vector<uint8_t>> tiles;
    uint32_t paletteTop = 0;
};
// As BuildOzf2, with a zoom level for each shape given (the first the full picture), each with its
// tiles and level header; layout describes the first.
std::vector<uint8_t> BuildOzf2Levels(const std::vector<Ozf2LevelShape>& levels, Ozf2Layout* layout = nullptr);

}  // namespace ozf2bytes
