/*
 * Turns the file's records into bytes and back, one 32-bit number at a time. Level records and the
 * header share the nine grid fields through StoreGrid and LoadGrid, so both places keep one
 * layout. No value is checked here, and the caller provides buffers of full record size.
 */
#include "tilemap/TileMapFormat.h"

#include <cstring>

namespace zmt2 {

void ZoomLevelRecord::StoreGrid(uint8_t* out) const {
    const uint32_t fields[9] = {prefixOffset, prefixLength, indexOffset, firstTileEntry, entryCount,
                                tileWidth,    tileHeight,   tilesAcross, tilesDown};
    for (int i = 0; i < 9; ++i) PutU32(out + 4 * i, fields[i]);
}

void ZoomLevelRecord::LoadGrid(const uint8_t* in) {
    // Must list the fields in the same order as StoreGrid, or files read back with values swapped.
    uint32_t* fields[9] = {&prefixOffset, &prefixLength, &indexOffset, &firstTileEntry, &entryCount,
                           &tileWidth,    &tileHeight,   &tilesAcross, &tilesDown};
    for (int i = 0; i < 9; ++i) *fields[i] = GetU32(in + 4 * i);
}

void ZoomLevelRecord::Store(uint8_t* out) const {
    PutU32(out, zoom);
    StoreGrid(out + 4);
}

ZoomLevelRecord ZoomLevelRecord::Load(const uint8_t* in) {
    ZoomLevelRecord r;
    r.zoom = GetU32(in);
    r.LoadGrid(in + 4);
    return r;
}

void TileMapHeader::Store(uint8_t* out) const {
    // Bytes 96 to 99 and those from 104 on belong to no field and stay zero through this.
    std::memset(out, 0, kHeaderSize);
    PutU32(out + 0, magic);
    PutU32(out + 4, version);
    PutU32(out + 8, headerSize);
    level0.StoreGrid(out + kHeaderLevel0Offset);
    PutU32(out + 48, pictureWidth);
    PutU32(out + 52, pictureHeight);
    PutU32(out + 56, levelTableOffset);
    PutU32(out + 60, levelCount);
    for (size_t i = 0; i < randomValues.size(); ++i) PutU32(out + 64 + 4 * i, randomValues[i]);
    PutU32(out + 100, randomSum);
}

TileMapHeader TileMapHeader::Load(const uint8_t* in) {
    TileMapHeader h;
    h.magic = GetU32(in + 0);
    h.version = GetU32(in + 4);
    h.headerSize = GetU32(in + 8);
    // The header copy lacks the zoom, so level0.zoom stays 0; whoever uses it as a level record
    // must set it.
    h.level0.LoadGrid(in + kHeaderLevel0Offset);
    h.pictureWidth = GetU32(in + 48);
    h.pictureHeight = GetU32(in + 52);
    h.levelTableOffset = GetU32(in + 56);
    h.levelCount = GetU32(in + 60);
    for (size_t i = 0; i < h.randomValues.size(); ++i) h.randomValues[i] = GetU32(in + 64 + 4 * i);
    h.randomSum = GetU32(in + 100);
    return h;
}

}  // namespace zmt2
