// A mutator that knows the OZF2 layout, so that the fuzzer gets past the tables to the tile
// decoder: random bytes almost never make a valid zlib tile. It changes one of the level's
// parts (the tile count across or down, a tile table entry, the level table or the trailer),
// or a tile: its compressed bytes, or its pixels, inflated, mutated (also in length) and
// deflated again. Inputs that do not parse as a map get libFuzzer's own mutations.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "FuzzSupport.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace ozf2mutator {

constexpr size_t kPaletteBytes = 1024;
constexpr size_t kTableAt = 12 + kPaletteBytes;  // tile table, from the level header

// The map as its parts: the level header's first 12 bytes and palette, and every tile's bytes.
struct Map {
    std::vector<uint8_t> header;  // 12 + 1024 bytes
    std::vector<std::vector<uint8_t>> tiles;
};

inline void Put32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = uint8_t(v >> (8 * i));
}

inline bool Parse(const uint8_t* data, size_t size, Map& map) {
    using fuzzsupport::LittleEndian32;
    if (size < 4) return false;
    const uint64_t table = LittleEndian32(data + size - 4);
    if (table + 4 > size) return false;
    const uint64_t header = LittleEndian32(data + table);
    if (header + kTableAt > size) return false;
    const int across = int16_t(uint16_t(data[header + 8] | data[header + 9] << 8));
    const int down = int16_t(uint16_t(data[header + 10] | data[header + 11] << 8));
    if (across <= 0 || down <= 0 || uint64_t(across) * uint64_t(down) > 4096) return false;
    const uint64_t tiles = uint64_t(across) * uint64_t(down);
    if (header + kTableAt + 4 * (tiles + 1) > size) return false;
    map.header.assign(data + header, data + header + kTableAt);
    map.tiles.clear();
    const uint8_t* offsets = data + header + kTableAt;
    for (uint64_t k = 0; k < tiles; ++k) {
        const uint32_t start = LittleEndian32(offsets + 4 * k), end = LittleEndian32(offsets + 4 * (k + 1));
        if (end < start || end > size) return false;
        map.tiles.emplace_back(data + start, data + end);
    }
    return true;
}

// Tiles first, then the level header, its tile table, the level table and the trailer.
inline std::vector<uint8_t> Build(const Map& map) {
    std::vector<uint8_t> out(14, 0);  // where a real file has its own headers
    std::vector<uint32_t> offsets;
    for (const auto& tile : map.tiles) {
        offsets.push_back(uint32_t(out.size()));
        out.insert(out.end(), tile.begin(), tile.end());
    }
    offsets.push_back(uint32_t(out.size()));
    const size_t header = out.size();
    out.insert(out.end(), map.header.begin(), map.header.end());
    const size_t table = out.size();
    out.resize(table + 4 * offsets.size() + 8, 0);
    for (size_t k = 0; k < offsets.size(); ++k) Put32(out, table + 4 * k, offsets[k]);
    const size_t levelTable = out.size() - 8;
    Put32(out, levelTable, uint32_t(header));
    Put32(out, levelTable + 4, uint32_t(levelTable));
    return out;
}

// Inflates a tile into at most `limit` bytes; empty when the stream is damaged.
inline std::vector<uint8_t> Inflate(const std::vector<uint8_t>& tile, size_t limit) {
    std::vector<uint8_t> pixels(limit);
    uLongf length = uLongf(limit);
    if (tile.empty() || uncompress(pixels.data(), &length, tile.data(), uLong(tile.size())) != Z_OK) return {};
    pixels.resize(length);
    return pixels;
}

inline std::vector<uint8_t> Deflate(const std::vector<uint8_t>& pixels, int level) {
    uLongf length = compressBound(uLong(pixels.size()));
    std::vector<uint8_t> out(length);
    if (compress2(out.data(), &length, pixels.data(), uLong(pixels.size()), level) != Z_OK) return {};
    out.resize(length);
    return out;
}

// libFuzzer's byte mutations on a part, which may grow it up to `room` bytes.
inline void MutateBytes(std::vector<uint8_t>& bytes, size_t room) {
    const size_t size = bytes.size();
    bytes.resize(std::max(room, size + 1));
    bytes.resize(LLVMFuzzerMutate(bytes.data(), size, bytes.size()));
}

inline size_t Mutate(uint8_t* data, size_t size, size_t maxSize, unsigned seed) {
    Map map;
    std::minstd_rand random(seed);
    if (!Parse(data, size, map) || random() % 8 == 0) return LLVMFuzzerMutate(data, size, maxSize);
    const size_t k = random() % map.tiles.size();
    std::vector<uint8_t>& tile = map.tiles[k];
    switch (random() % 6) {
        case 0: {  // the tile's pixels, deflated again
            std::vector<uint8_t> pixels = Inflate(tile, 8192);
            if (pixels.empty()) pixels.assign(4096, uint8_t(random()));
            if (random() % 4 == 0) pixels.resize(4096 + int(random() % 5) - 2);  // 4094 .. 4098 bytes
            else MutateBytes(pixels, 4096 + 64);
            tile = Deflate(pixels, int(random() % 10));
            break;
        }
        case 1: MutateBytes(tile, tile.size() + 64); break;  // the compressed bytes
        case 2: tile = map.tiles[random() % map.tiles.size()]; break;
        case 3: {  // tiles across or down by a little, or anything
            const size_t at = 8 + 2 * (random() % 2);
            const int16_t now = int16_t(uint16_t(map.header[at] | map.header[at + 1] << 8));
            const int16_t next = random() % 2 ? int16_t(now + int(random() % 5) - 2) : int16_t(random());
            map.header[at] = uint8_t(next), map.header[at + 1] = uint8_t(uint16_t(next) >> 8);
            break;
        }
        case 4: map.header[12 + random() % kPaletteBytes] ^= uint8_t(1u << (random() % 8)); break;
        default: break;  // rebuilt, then an offset changed below
    }
    std::vector<uint8_t> out = Build(map);
    if (random() % 3 == 0) {  // one word of the tables or the trailer
        const size_t tableStart = out.size() - 8 - 4 * (map.tiles.size() + 1);
        const size_t word = tableStart + 4 * (random() % (map.tiles.size() + 3));
        const uint32_t old = fuzzsupport::LittleEndian32(out.data() + word);
        Put32(out, word, random() % 2 ? old + uint32_t(int(random() % 9) - 4) : uint32_t(random() % (out.size() + 16)));
    }
    if (out.size() > maxSize) return LLVMFuzzerMutate(data, size, maxSize);
    std::memcpy(data, out.data(), out.size());
    return out.size();
}

}  // namespace ozf2mutator
