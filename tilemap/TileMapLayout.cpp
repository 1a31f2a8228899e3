#include "tilemap/TileMapLayout.h"

#include <algorithm>
#include <cstring>

#include "imagekit/ImageTypes.h"

namespace zmt2 {

bool GridCovers(const ZoomLevelRecord& level, uint64_t width, uint64_t height) {
    if (width == 0 || height == 0 || level.tileWidth == 0 || level.tileHeight == 0) return false;
    const GridSize grid = GridFor(width, height, level.tileWidth, level.tileHeight);
    return grid.across == level.tilesAcross && grid.down == level.tilesDown;
}

LevelSize PictureSize(const TileMapHeader& header) {
    if (!CarriesPictureSize(header))
        return {uint64_t(header.level0.tilesAcross) * header.level0.tileWidth,
                uint64_t(header.level0.tilesDown) * header.level0.tileHeight};
    return {header.pictureWidth, header.pictureHeight};
}

uint32_t SharedPrefixLength(int tileType, bool indexed) {
    if (tileType == ImageTypeGif) return kGifPrefixLength;
    if (tileType == ImageTypePng && indexed) return kPngPrefixLength;
    return 0;
}

ByteRange IndexTableRange(const ZoomLevelRecord& level) {
    return {level.indexOffset, uint64_t(level.entryCount) * kIndexEntrySize};
}

ByteRange TileEntriesRange(const ZoomLevelRecord& level) {
    return {level.indexOffset, (uint64_t(level.firstTileEntry) + TileCount(level)) * kIndexEntrySize};
}

uint64_t TileEntryOffset(const ZoomLevelRecord& level, uint64_t tile) {
    return level.indexOffset + (uint64_t(level.firstTileEntry) + tile) * kIndexEntrySize;
}

ByteRange SharedPrefixRange(const ZoomLevelRecord& level) { return {level.prefixOffset, level.prefixLength}; }

Status ReadRange(ByteSource& file, const ByteRange& range, uint8_t* out) {
    if (range.length == 0 || file.ReadAt(range.offset, out, size_t(range.length)) == range.length) return Status();
    return file.Failure().ok() ? Status(Reason::NotReadWhole) : file.Failure();
}

Status ReadZeroFilled(ByteSource& file, uint8_t* out, size_t length) {
    const size_t there = size_t(std::min<uint64_t>(file.Size(), length));
    std::memset(out + there, 0, length - there);
    return ReadRange(file, {0, there}, out);
}

Status ReadCheckedHeader(ByteSource& file, TileMapHeader& header) {
    uint8_t bytes[kHeaderSize];
    if (Status read = ReadZeroFilled(file, bytes, kHeaderSize); !read) return read;
    return LoadCheckedHeader(bytes, header);
}

Status LoadCheckedHeader(const uint8_t (&bytes)[kHeaderSize], TileMapHeader& header) {
    header = TileMapHeader::Load(bytes);
    if (header.magic != kMagic) return Damaged("it does not start with \"OVGM\"");
    if (header.headerSize < kHeaderLevel0Offset + kLevel0CopySize)
        return Damaged("header size " + std::to_string(header.headerSize) + " is below " +
                       std::to_string(kHeaderLevel0Offset + kLevel0CopySize));
    if (header.level0.entryCount < TileCount(header.level0))
        return Damaged("the first level has fewer index entries than tiles");
    return Status();
}

Status FirstLevelDamage(const TileMapHeader& header, uint64_t fileLength) {
    const ZoomLevelRecord& level = header.level0;
    const LevelSize size = PictureSize(header);
    if (TileCount(level) == 0 || size.width == 0 || size.height == 0 || size.width > 0xFFFFFFFFu ||
        size.height > 0xFFFFFFFFu)
        return Damaged("the first level has no tiles or no picture size");
    if (!GridCovers(level, size.width, size.height)) return Damaged("the first level's tile grid does not cover its picture");
    if (!TileEntriesRange(level).InsideFile(fileLength)) return Damaged("the first level's index lies outside the file");
    if (!SharedPrefixRange(level).InsideFile(fileLength)) return Damaged("the first level's shared bytes lie outside the file");
    return Status();
}

Status LevelDamage(const ZoomLevelRecord& level, uint64_t fileLength) {
    if (level.tileWidth == 0 || level.tileHeight == 0 || TileCount(level) == 0) return Damaged("it has no tiles");
    if (level.entryCount < TileCount(level)) return Damaged("it has fewer index entries than tiles");
    if (!TileEntriesRange(level).InsideFile(fileLength)) return Damaged("its index lies outside the file");
    if (!SharedPrefixRange(level).InsideFile(fileLength)) return Damaged("its shared bytes lie outside the file");
    return Status();
}

namespace {

std::string ZoomName(int position) { return std::to_string(kZoomList[position] / 100) + " %"; }

}  // namespace

std::vector<TileLevel> ReadableLevels(const TileMapHeader& header, const uint8_t* levelTable, uint64_t fileLength,
                                      std::vector<std::string>& leftOut) {
    LevelSize size = PictureSize(header);
    TileLevel first{0, header.level0, uint32_t(size.width), uint32_t(size.height)};
    first.record.zoom = kZoomList[0];
    std::vector<TileLevel> levels{first};
    uint32_t previousZoom = kZoomList[0];
    for (int i = 1; i < kZoomLevelCount; ++i) {
        const ZoomLevelRecord record = ZoomLevelRecord::Load(levelTable + i * kLevelRecordSize);
        if (record.zoom == 0) continue;
        const std::string name = "level " + ZoomName(i) + ": ";
        if (record.zoom != kZoomList[i]) {
            leftOut.push_back(name + "its zoom is " + std::to_string(record.zoom));
            continue;
        }
        size = NextLevelSize(size, previousZoom, record.zoom);
        previousZoom = record.zoom;
        if (Status damage = LevelDamage(record, fileLength); !damage) {
            leftOut.push_back(name + damage.Detail());
            continue;
        }
        // Another writer may round a level's size otherwise: its whole tiles are shown then.
        LevelSize shown = size;
        if (!GridCovers(record, size.width, size.height))
            shown = {uint64_t(record.tilesAcross) * record.tileWidth, uint64_t(record.tilesDown) * record.tileHeight};
        if (shown.width > 0xFFFFFFFFu || shown.height > 0xFFFFFFFFu) {
            leftOut.push_back(name + "its tile grid is too large");
            continue;
        }
        levels.push_back(TileLevel{i, record, uint32_t(shown.width), uint32_t(shown.height)});
    }
    return levels;
}

Status PreviewDamage(const IndexEntry& preview, uint64_t fileLength) {
    if (preview.length < kSmallestPicture) return Damaged("it holds no preview");
    if (!EntryRange(preview).InsideFile(fileLength)) return Damaged("the preview lies outside the file");
    return Status();
}

Status TileRangeDamage(const IndexEntry& entry, uint64_t fileLength, const std::string& tileName) {
    if (!EntryRange(entry).InsideFile(fileLength)) return Damaged(tileName + " lies outside the file");
    return Status();
}

}  // namespace zmt2
