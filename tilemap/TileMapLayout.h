// Where the parts of a ZMT2 file lie and what size each level has, as the reader, the writer
// and the inspection all take them: the picture size, a level's tile grid and shared prefix,
// and the byte ranges of the index tables, prefixes, preview and tiles, checked against the
// file. Damage is answered as a Status (NotAZmt2 with what is wrong).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imagekit/ByteSource.h"
#include "imagekit/Status.h"
#include "tilemap/TileMapFormat.h"
#include "tilemap/ZoomList.h"

// A stored level as the tile reads see it.
struct TileLevel {
    int position = 0;  // in the zoom list
    zmt2::ZoomLevelRecord record;
    uint32_t width = 0;  // the level's picture, whose edges cut the edge tiles
    uint32_t height = 0;
};

namespace zmt2 {

// Damage found in a file: NotAZmt2, with what is wrong.
inline Status Damaged(std::string what) { return Status(Reason::NotAZmt2, std::move(what)); }

// The fewest bytes a stored picture (a tile with its prefix, the preview) is told from.
inline constexpr uint64_t kSmallestPicture = 10;

// The bytes [offset, offset + length) of a file.
struct ByteRange {
    uint64_t offset = 0;
    uint64_t length = 0;
    uint64_t End() const { return offset + length; }
    bool InsideFile(uint64_t fileLength) const { return offset <= fileLength && length <= fileLength - offset; }
};

// Tiles across and down.
struct GridSize {
    uint64_t across = 0;
    uint64_t down = 0;
};

// The grid the writer cuts a picture of width x height into (every size above 0): whole tiles,
// the last column and row reaching past the picture's edge.
constexpr GridSize GridFor(uint64_t width, uint64_t height, uint64_t tileWidth, uint64_t tileHeight) {
    return {(width - 1) / tileWidth + 1, (height - 1) / tileHeight + 1};
}

inline uint64_t TileCount(const ZoomLevelRecord& level) { return uint64_t(level.tilesAcross) * level.tilesDown; }

// Whether a level's grid covers a picture of width x height exactly as the writer cuts it, so
// that every tile lands inside it and none of it stays unfilled.
bool GridCovers(const ZoomLevelRecord& level, uint64_t width, uint64_t height);

// Whether the header carries the picture's size: old files (version 256 and below) do not.
inline bool CarriesPictureSize(const TileMapHeader& header) { return header.version > 256; }

// The whole picture's size as a reader sees it: old files carry none and give the first
// level's grid instead.
LevelSize PictureSize(const TileMapHeader& header);

// The length of the bytes every tile of a level begins with, stored once: GIF tiles always
// share them, PNG tiles when they are indexed, other tiles never.
uint32_t SharedPrefixLength(int tileType, bool indexed);

// Where a level's parts lie: its whole index table, its entries up to the last tile's, one
// tile's entry (tiles row by row), and its shared prefix.
ByteRange IndexTableRange(const ZoomLevelRecord& level);
ByteRange TileEntriesRange(const ZoomLevelRecord& level);
uint64_t TileEntryOffset(const ZoomLevelRecord& level, uint64_t tile);
ByteRange SharedPrefixRange(const ZoomLevelRecord& level);
inline ByteRange EntryRange(const IndexEntry& entry) { return {entry.offset, entry.length}; }

// Reads [range) of the file into out (range.length bytes): the file's failure, or NotReadWhole.
Status ReadRange(ByteSource& file, const ByteRange& range, uint8_t* out);
// The file's first length bytes into out; what the file does not hold reads as zeros.
Status ReadZeroFilled(ByteSource& file, uint8_t* out, size_t length);

// The header as readers take it (a file shorter than the header reads as zeros beyond its
// end): loaded from bytes and checked. Fails when it does not start with the magic, is too
// small to hold the first level's copy, or gives that level fewer index entries than tiles.
Status LoadCheckedHeader(const uint8_t (&bytes)[kHeaderSize], TileMapHeader& header);
// The same, read from the file's start.
Status ReadCheckedHeader(ByteSource& file, TileMapHeader& header);

// Why the first level cannot give the picture: it has no tiles or no picture size, its grid
// does not cover the picture, or its index entries or shared bytes lie outside the file.
Status FirstLevelDamage(const TileMapHeader& header, uint64_t fileLength);

// Why a further level's tiles cannot be read (the detail names the damage); ok when they can.
Status LevelDamage(const ZoomLevelRecord& level, uint64_t fileLength);

// The levels whose tiles can be read, finest first: the first level (already checked) and
// those of the level table (16 records) whose zoom is their place's and whose parts lie in
// the file, each level's size following from the one stored before it. The others are named
// in leftOut with their damage.
std::vector<TileLevel> ReadableLevels(const TileMapHeader& header, const uint8_t* levelTable, uint64_t fileLength,
                                      std::vector<std::string>& leftOut);

// The preview's entry: the first level's index entry 0.
inline ByteRange PreviewEntryRange(const ZoomLevelRecord& firstLevel) { return {firstLevel.indexOffset, kIndexEntrySize}; }
// Why the preview cannot be read: there is none (too short for a picture), or its bytes lie
// outside the file.
Status PreviewDamage(const IndexEntry& preview, uint64_t fileLength);

// Why a tile's stored bytes cannot be read; tileName begins the detail.
Status TileRangeDamage(const IndexEntry& entry, uint64_t fileLength, const std::string& tileName);

}  // namespace zmt2
