/*
 * Builds OZF2 maps front to back in a growing byte vector, noting each part's position as it is
 * reached. BuildOzf2Levels does the work; BuildOzf2 hands it a single level, and CutShortOzf2
 * gives that one tile too few bytes. Positions are written only after the parts they point to, so
 * tiles come before their level header, and the level headers before the level table.
 */
#include "support/Ozf2Bytes.h"

#include <zlib.h>

namespace ozf2bytes {

// Lowest byte first, as are the two functions below.
void Put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
void Put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void Set32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = uint8_t(v >> (8 * i));
}

std::vector<uint8_t> Compress(const std::vector<uint8_t>& raw) {
    // compressBound gives the most room the result can need; compress2 then sets length to what it
    // used, and the vector shrinks to that.
    uLongf length = compressBound(uLong(raw.size()));
    std::vector<uint8_t> out(length);
    if (compress2(out.data(), &length, raw.data(), uLong(raw.size()), Z_BEST_COMPRESSION) != Z_OK) length = 0;
    out.resize(length);
    return out;
}

// Tile k's pixels, first row the bottom one.
std::vector<uint8_t> TilePixels(int k, size_t bytes) {
    std::vector<uint8_t> tile(bytes);
    // Rows differ by 3 and columns by 5, tiles by 37, all modulo 256, so a misplaced tile or a
    // flipped row shows in the picture.
    for (size_t p = 0; p < bytes; ++p) tile[p] = uint8_t(k * 37 + (p / 64) * 3 + (p % 64) * 5);
    return tile;
}

// Blue is masked to stay out of the green byte: i = 100 gives 700, kept as 188.
uint32_t PaletteWord(int i, uint32_t top) { return top << 24 | uint32_t(i) << 16 | uint32_t(255 - i) << 8 | uint32_t(i * 7 & 0xFF); }

// A file as map tools write it: the 14- and 40-byte headers, one zoom level, the tiles, the
// level header with its palette and tile table, the level table, the trailer.
std::vector<uint8_t> BuildOzf2(int width, int height, int across, int down, const std::vector<std::vector<uint8_t>>& tiles,
                               uint32_t paletteTop, Ozf2Layout* layout) {
    return BuildOzf2Levels({{width, height, across, down, tiles, paletteTop}}, layout);
}

std::vector<uint8_t> BuildOzf2Levels(const std::vector<Ozf2LevelShape>& levels, Ozf2Layout* layout) {
    const int width = levels.front().width, height = levels.front().height;
    std::vector<uint8_t> file = {0x78, 0x77, 0, 0, 0, 0, 0x40, 0x00, 0x01, 0x00, 0x36, 0x04, 0x00, 0x00};
    Put32(file, 40);
    Put32(file, uint32_t(width));
    Put32(file, uint32_t(height));
    Put16(file, 1);
    Put16(file, 8);
    Put32(file, 0);
    Put32(file, uint32_t(width * height));
    Put32(file, 0);
    Put32(file, 0);
    Put32(file, 0x100);
    Put32(file, 0x100);
    Put32(file, 0x77777777);
    Put16(file, uint16_t(levels.size()));  // zoom levels
    for (const Ozf2LevelShape& level : levels) {
        // Each level's width as a percentage of the first level's; a width of 0 is divided as 1.
        const float percent = 100.0f * float(level.width) / float(width ? width : 1);
        const uint8_t* f = reinterpret_cast<const uint8_t*>(&percent);
        file.insert(file.end(), f, f + 4);
    }
    Put32(file, 0x77777777);

    std::vector<uint32_t> headers;
    for (const Ozf2LevelShape& level : levels) {
        std::vector<uint32_t> offsets;
        // No header is noted yet, so this is the first level.
        if (layout && headers.empty()) layout->firstTile = file.size();
        for (const auto& raw : level.tiles) {
            offsets.push_back(uint32_t(file.size()));
            const std::vector<uint8_t> z = Compress(raw);
            file.insert(file.end(), z.begin(), z.end());
        }
        // One offset more than there are tiles: the end of the last one, so that each tile's
        // length is the next offset less its own.
        offsets.push_back(uint32_t(file.size()));
        headers.push_back(uint32_t(file.size()));
        Put32(file, uint32_t(level.width));
        Put32(file, uint32_t(level.height));
        Put16(file, uint16_t(level.across));
        Put16(file, uint16_t(level.down));
        for (int i = 0; i < 256; ++i) Put32(file, PaletteWord(i, level.paletteTop));
        for (uint32_t o : offsets) Put32(file, o);
    }
    const uint32_t levelTable = uint32_t(file.size());
    for (uint32_t header : headers) Put32(file, header);
    // The trailer, the file's last four bytes, tells where the level table starts.
    Put32(file, levelTable);
    if (layout) {
        layout->levelHeader = headers.front();
        layout->levelTable = levelTable;
    }
    return file;
}

std::vector<std::vector<uint8_t>> Tiles(int count) {
    std::vector<std::vector<uint8_t>> tiles;
    for (int k = 0; k < count; ++k) tiles.push_back(TilePixels(k));
    return tiles;
}

std::vector<uint8_t> CutShortOzf2() {
    std::vector<std::vector<uint8_t>> tiles = Tiles(4);
    // One byte less than the 64 * 64 a tile needs.
    tiles[1] = TilePixels(1, 4095);
    return BuildOzf2(128, 128, 2, 2, tiles);
}

}  // namespace ozf2bytes
