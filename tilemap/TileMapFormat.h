// The ZMT2 file's records and constants. Every field is serialised explicitly as a
// little-endian 32-bit number, so the layout is the same on every host.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zmt2 {

inline constexpr uint32_t kMagic = 0x4D47564F;  // "OVGM"
inline constexpr uint32_t kVersion = 257;
inline constexpr uint32_t kHeaderSize = 444;
inline constexpr uint32_t kLevelTableOffset = 444;
inline constexpr uint32_t kLevelCount = 16;
inline constexpr uint32_t kLevelRecordSize = 40;
inline constexpr uint32_t kLevelTableSize = kLevelCount * kLevelRecordSize;  // 640
inline constexpr uint32_t kPreviewOffset = kLevelTableOffset + kLevelTableSize;  // 1084
inline constexpr uint32_t kFirstTileEntry = 16;
inline constexpr uint32_t kIndexEntrySize = 8;
// Header offsets 12..47 hold bytes 4..39 of the first level's record.
inline constexpr size_t kHeaderLevel0Offset = 12;
inline constexpr size_t kLevel0CopySize = 36;
// Shared prefix of GIF tiles and of 8-bit PNG tiles.
inline constexpr uint32_t kGifPrefixLength = 784;
inline constexpr uint32_t kPngPrefixLength = 832;

inline void PutU32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

inline uint32_t GetU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

struct ZoomLevelRecord {
    uint32_t zoom = 0;  // 0: record not in use
    uint32_t prefixOffset = 0;
    uint32_t prefixLength = 0;
    uint32_t indexOffset = 0;
    uint32_t firstTileEntry = 0;
    uint32_t entryCount = 0;
    uint32_t tileWidth = 0;
    uint32_t tileHeight = 0;
    uint32_t tilesAcross = 0;
    uint32_t tilesDown = 0;

    // Fields from prefixOffset on, as they appear in the record from byte 4 and in the
    // header from byte 12.
    void StoreGrid(uint8_t* out) const;  // 36 bytes
    void LoadGrid(const uint8_t* in);    // 36 bytes
    void Store(uint8_t* out) const;      // 40 bytes
    static ZoomLevelRecord Load(const uint8_t* in);
};

struct TileMapHeader {
    uint32_t magic = 0;
    uint32_t version = 0;
    uint32_t headerSize = 0;
    ZoomLevelRecord level0;  // zoom is not part of the header copy
    uint32_t pictureWidth = 0;
    uint32_t pictureHeight = 0;
    uint32_t levelTableOffset = 0;
    uint32_t levelCount = 0;
    std::array<uint32_t, 8> randomValues{};
    uint32_t randomSum = 0;

    void Store(uint8_t* out) const;  // kHeaderSize bytes, unused parts zero
    static TileMapHeader Load(const uint8_t* in);  // reads kHeaderSize bytes
};

struct IndexEntry {
    uint32_t offset = 0;
    uint32_t length = 0;
};

inline void StoreIndexEntry(uint8_t* out, const IndexEntry& e) {
    PutU32(out, e.offset);
    PutU32(out + 4, e.length);
}

inline IndexEntry LoadIndexEntry(const uint8_t* in) { return IndexEntry{GetU32(in), GetU32(in + 4)}; }

}  // namespace zmt2
