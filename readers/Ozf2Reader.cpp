#include "readers/Ozf2Reader.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "imagekit/FileBytes.h"
#include "imagekit/PixelBudget.h"
#include "readers/ReaderDiagnostics.h"

namespace {

constexpr size_t kLevelPaletteOffset = 12;
constexpr size_t kLevelTileTableOffset = 12 + 256 * 4;

uint32_t LittleEndian32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

int16_t LittleEndian16(const uint8_t* p) { return int16_t(uint16_t(p[0] | p[1] << 8)); }

// The first level as the file describes it, every part checked to lie inside the file.
struct Ozf2Level {
    const uint8_t* header = nullptr;
    uint32_t declaredWidth = 0;  // the map's size, the level header's first 8 bytes
    uint32_t declaredHeight = 0;
    int tilesAcross = 0;
    int tilesDown = 0;
    const uint8_t* tileTable = nullptr;  // tilesAcross * tilesDown + 1 offsets
};

enum class LevelResult { Ok, Empty, Bad };

LevelResult FindFirstLevel(const uint8_t* data, size_t size, Ozf2Level& level) {
    if (size < 4) return LevelResult::Bad;
    const uint64_t table = LittleEndian32(data + size - 4);
    if (table + 4 > size) return LevelResult::Bad;
    const uint64_t header = LittleEndian32(data + table);
    if (header + kLevelTileTableOffset > size) return LevelResult::Bad;
    level.header = data + header;
    level.declaredWidth = LittleEndian32(level.header);
    level.declaredHeight = LittleEndian32(level.header + 4);
    level.tilesAcross = LittleEndian16(level.header + 8);
    level.tilesDown = LittleEndian16(level.header + 10);
    if (level.tilesAcross < 0 || level.tilesDown < 0) return LevelResult::Bad;
    if (level.tilesAcross == 0 || level.tilesDown == 0) return LevelResult::Empty;

    const uint64_t tiles = uint64_t(level.tilesAcross) * uint64_t(level.tilesDown);
    if (header + kLevelTileTableOffset + 4 * (tiles + 1) > size) return LevelResult::Bad;
    level.tileTable = level.header + kLevelTileTableOffset;
    // Every tile must lie inside the file, its end not before its start.
    uint32_t previous = LittleEndian32(level.tileTable);
    for (uint64_t k = 1; k <= tiles; ++k) {
        const uint32_t next = LittleEndian32(level.tileTable + 4 * k);
        if (next < previous || next > size) return LevelResult::Bad;
        previous = next;
    }
    return LevelResult::Ok;
}

// The map's own size where it fits its grid: within it, and needing every tile row and column
// but possibly the last (some writers add a tile row or column past the map).
bool DeclaredSizeFits(uint32_t declared, uint32_t tiles) {
    const uint64_t grid = uint64_t(tiles) * kOzf2TileSide;
    return declared > 0 && declared <= grid && declared + kOzf2TileSide >= grid;
}

}  // namespace

Status MapOzf2File(const std::string& fileName, Ozf2Mapping& mapping) {
    Status read = ReadFileBytes(fileName, mapping.bytes);
    if (read && mapping.bytes.empty()) read = Status(Reason::EmptyFile);
    if (!read) ReleaseOzf2File(mapping);
    return read;
}

void ReleaseOzf2File(Ozf2Mapping& mapping) { std::vector<uint8_t>().swap(mapping.bytes); }

int InflateOzf2Tile(Ozf2Inflater& inflater, const uint8_t* data, size_t length) {
    z_stream& stream = inflater.stream;
    if (length > UINT_MAX) return -1;
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = uInt(length);
    stream.next_out = inflater.buffer.data();
    stream.avail_out = uInt(inflater.buffer.size());
    inflateReset(&stream);
    if (inflate(&stream, Z_FINISH) != Z_STREAM_END) return -1;
    return int(stream.total_out);
}

Status LoadOzf2(CxImage& target, const std::string& fileName, ReaderWarnings* warnings) {
    Ozf2Mapping mapping;
    if (Status mapped = MapOzf2File(fileName, mapping); !mapped) return mapped;
    const uint8_t* data = mapping.bytes.data();
    const size_t size = mapping.bytes.size();

    Ozf2Level level;
    switch (FindFirstLevel(data, size, level)) {
        case LevelResult::Bad: return Status(Reason::NotAnOzf2, "its tables do not fit in the file");
        case LevelResult::Empty:  // no picture can be made
            target.Destroy();
            return Status(Reason::NotAnOzf2, "the map has no tiles");
        case LevelResult::Ok: break;
    }

    const uint32_t across = uint32_t(level.tilesAcross);
    const uint32_t down = uint32_t(level.tilesDown);
    uint32_t width = across * kOzf2TileSide, height = down * kOzf2TileSide;
    if (DeclaredSizeFits(level.declaredWidth, across) && DeclaredSizeFits(level.declaredHeight, down)) {
        width = level.declaredWidth;
        height = level.declaredHeight;
    } else if (warnings) {
        warnings->push_back("the map declares " + std::to_string(level.declaredWidth) + " x " +
                            std::to_string(level.declaredHeight) + " pixels, which does not fit its grid of " +
                            std::to_string(across) + " x " + std::to_string(down) + " tiles; the whole grid is read");
    }
    if (Status budget = CheckPixelBudget(width, height); !budget) return budget;

    Ozf2Inflater inflater;
    auto inflateTile = [&](size_t k) {
        const uint32_t start = LittleEndian32(level.tileTable + 4 * k);
        const uint32_t end = LittleEndian32(level.tileTable + 4 * (k + 1));
        int produced = -1;
        if (inflateInit(&inflater.stream) == Z_OK) {
            produced = InflateOzf2Tile(inflater, data + start, end - start);
            inflateEnd(&inflater.stream);
        }
        return produced == kOzf2TileBytes;
    };
    // A map whose first tile does not decode gives nothing to show: refused before its picture
    // is made, so that a few bytes cannot ask for a large empty picture.
    if (!inflateTile(0)) return Status(Reason::NotAnOzf2, "its first tile does not decode");

    CxImage picture;  // pixels start at index 0, which tiles after a failed one keep
    if (Status created = picture.Create(width, height, 8); !created) return created;
    const uint8_t* palette = level.header + kLevelPaletteOffset;
    for (int i = 0; i < 256; ++i) {
        const uint32_t word = LittleEndian32(palette + 4 * i);
        picture.SetPaletteColor(uint8_t(i), uint8_t(word >> 16), uint8_t(word >> 8), uint8_t(word));
    }

    for (uint32_t i = 0; i < down; ++i) {
        for (uint32_t j = 0; j < across; ++j) {
            const size_t k = size_t(i) * across + j;
            if (k > 0 && !inflateTile(k)) {
                ReleaseOzf2File(mapping);
                target.Transfer(picture);
                const std::string why = "tile " + std::to_string(k) + " does not decode; the map stops there";
                ReaderDiagnostic("Warning: %s", why.c_str());
                return Status(Reason::NotAnOzf2, why);
            }
            // The tile's first row is its bottom row; the grid is cut to the map at its right and
            // bottom edges.
            const uint32_t left = j * kOzf2TileSide;
            if (left >= width) continue;
            const uint32_t columns = std::min<uint32_t>(kOzf2TileSide, width - left);
            for (uint32_t d = 0; d < uint32_t(kOzf2TileSide); ++d) {
                const uint32_t fromTop = i * kOzf2TileSide + kOzf2TileSide - 1 - d;
                if (fromTop >= height) continue;
                std::memcpy(picture.GetBits(height - 1 - fromTop) + left, inflater.buffer.data() + d * kOzf2TileSide,
                            columns);
            }
        }
    }
    ReleaseOzf2File(mapping);
    target.Transfer(picture);
    return Status();
}
