/*
 * Turns a tiled picture file back into pixels in three ways: all tiles of the first level pasted
 * into one picture, the stored preview alone, or one tile at a time. Each path loads and checks
 * the header first, then follows index entries to byte ranges. A tile is stored without the
 * opening bytes it shares with its level, so prefix and body are joined in one buffer before
 * decoding. The mosaic and preview reads keep nothing between calls, while single tiles need a
 * successful OpenTiles first, whose path and level list ReadTile then uses.
 */
#include "tilemap/TileMapReader.h"

#include <cstring>
#include <filesystem>
#include <new>
#include <vector>

#include "imagekit/ByteSource.h"
#include "imagekit/NativeFile.h"
#include "imagekit/PictureTypes.h"
#include "imagekit/PixelBudget.h"
#include "tilemap/TileMapLayout.h"
#include "tilemap/ZoomList.h"

using namespace zmt2;

namespace {

// A buffer of the given size; false when there is no memory for it.
bool Allocate(std::vector<uint8_t>& bytes, uint64_t length) {
    try {
        // Resizing keeps the bytes already there up to the new length, which lets a caller
        // preserve a prefix at the front. It may also move the storage, so data() must be asked
        // for again after each call.
        bytes.resize(size_t(length));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Tiles with small colour tables (1 or 4 bits) share the palette of the level's 8-bit
// tiles: they are pasted index by index into an indexed mosaic, which grows to 8 bits when
// a deeper tile comes and takes the fullest palette seen (paletteColours counts its
// entries). Indexed and true-colour tiles do not mix.
bool FitMosaicToTile(CxImage& mosaic, const CxImage& tile, uint32_t& paletteColours) {
    const uint32_t tileBpp = tile.GetBpp(), mosaicBpp = mosaic.GetBpp();
    // Above 8 bits only equal depths pass, so a 32-bit tile is refused by a 24-bit mosaic just as
    // a palette tile is.
    if (tileBpp == mosaicBpp && tileBpp > 8) return true;
    if (tileBpp > 8 || mosaicBpp > 8) return false;
    if (tileBpp > mosaicBpp && !mosaic.IncreaseBpp(8)) return false;
    // Only a strictly larger palette replaces the current one. After a 16-colour tile, one with
    // 256 colours takes over and paletteColours becomes 256; a later 2-colour tile then leaves the
    // palette alone.
    if (tile.GetNumColors() > paletteColours) {
        paletteColours = tile.GetNumColors();
        mosaic.SetPalette(tile.GetPalette(), paletteColours);
    }
    return true;
}

std::string TileName(uint64_t column, uint64_t row) {
    return "the tile at column " + std::to_string(column) + ", row " + std::to_string(row);
}

}  // namespace

// The sink is kept as a plain pointer and not owned, so it must outlive the reader.
CTileMapReader::CTileMapReader(ProgressSink* sink) : m_sink(sink) {}

Status CTileMapReader::DecodePicture(CxImage& image, const uint8_t* bytes, size_t length) {
    if (!bytes || length < kSmallestPicture) return Status(Reason::NotAPicture);
    const int type = SniffImageType(bytes, length);
    if (type == ImageTypeUnknown) return Status(Reason::NotAPicture);
    return image.Decode(bytes, length, type);
}

Status CTileMapReader::ReadMosaic(const std::string& path, CxImage& image) {
    // Read a range at a time: the tables, the shared prefix, then tile after tile.
    FileSource file;
    if (Status opened = file.Open(path); !opened) return opened;
    const uint64_t fileLength = file.Size();
    TileMapHeader header;
    if (Status checked = ReadCheckedHeader(file, header); !checked) return checked;
    const ZoomLevelRecord& level = header.level0;
    // A Status tests true when all is well, so !damage means that damage was found. This comes
    // before the buffers below, whose sizes are taken from the level record.
    if (Status damage = FirstLevelDamage(header, fileLength); !damage) return damage;
    const LevelSize size = PictureSize(header);
    if (Status budget = CheckPixelBudget(size.width, size.height); !budget) return budget;

    std::vector<uint8_t> index, tileBytes;
    const ByteRange entries = TileEntriesRange(level);
    if (!Allocate(index, entries.length) || !Allocate(tileBytes, level.prefixLength)) return Status(Reason::NoMemory);
    if (Status read = ReadRange(file, entries, index.data()); !read) return read;
    if (Status read = ReadRange(file, SharedPrefixRange(level), tileBytes.data()); !read) return read;

    // Every tile must lie in the file before the mosaic is made: a small file whose index
    // points past its end would otherwise cost a picture of the declared size first.
    const uint64_t tileCount = TileCount(level);
    for (uint64_t t = 0; t < tileCount; ++t) {
        // TileEntryOffset counts from the start of the file, while the buffer begins at the index
        // table, hence the subtraction of indexOffset.
        const IndexEntry e = LoadIndexEntry(index.data() + TileEntryOffset(level, t) - level.indexOffset);
        if (!EntryRange(e).InsideFile(fileLength))
            return TileRangeDamage(e, fileLength, TileName(t % level.tilesAcross, t / level.tilesAcross));
    }

    CxImage mosaic;
    uint64_t tile = 0;
    uint32_t paletteColours = 0;
    for (uint64_t r = 0; r < level.tilesDown; ++r) {
        for (uint64_t c = 0; c < level.tilesAcross; ++c, ++tile) {
            const std::string tileName = TileName(c, r);
            const IndexEntry e = LoadIndexEntry(index.data() + TileEntryOffset(level, tile) - level.indexOffset);
            if (Status damage = TileRangeDamage(e, fileLength, tileName); !damage) return damage;
            // The prefix stays at the buffer's start; each tile's body follows it.
            if (!Allocate(tileBytes, uint64_t(level.prefixLength) + e.length)) return Status(Reason::NoMemory);
            // The prefix is read once for the whole level; only the part behind it is overwritten
            // here. The buffer was resized to exactly this tile's length, so no bytes of a longer
            // previous tile trail behind the body.
            if (Status read = ReadRange(file, EntryRange(e), tileBytes.data() + level.prefixLength); !read) return read;

            CxImage picture;
            if (Status decoded = DecodePicture(picture, tileBytes.data(), tileBytes.size()); !decoded) {
                // Lack of memory says nothing about the file, so it is passed on unchanged instead
                // of being reported as damage.
                if (decoded.reason() == Reason::NoMemory) return decoded;
                return Damaged(tileName + " does not decode (" + decoded.Message() + ")");
            }
            // The mosaic's depth is known only once a tile has been decoded, so the first one
            // decides it. Starting paletteColours at 0 makes FitMosaicToTile take that tile's
            // palette if it has one.
            if (tile == 0) {
                if (Status created = mosaic.Create(uint32_t(size.width), uint32_t(size.height), picture.GetBpp()); !created)
                    return created;
                paletteColours = 0;
            }
            if (!FitMosaicToTile(mosaic, picture, paletteColours))
                return Damaged(tileName + " mixes true colour and palette tiles");
            PasteImage(picture, mosaic, uint32_t(c * level.tileWidth), uint32_t(r * level.tileHeight));
            // The count is of tiles finished before this one: four tiles report 0, 25, 50 and 75.
            if (m_sink) m_sink->OnProgress(StepLoadImage, int(100 * tile / tileCount));
        }
    }
    image.Transfer(mosaic);
    return Status();
}

// The first level's tiles are not checked here, so damage to a tile's data does not by itself keep
// the preview from being read.
Status CTileMapReader::ReadPreview(const std::string& path, CxImage& image) {
    FileSource file;
    if (Status opened = file.Open(path); !opened) return opened;
    TileMapHeader header;
    if (Status checked = ReadCheckedHeader(file, header); !checked) return checked;

    uint8_t entryBytes[kIndexEntrySize];
    const ByteRange entry = PreviewEntryRange(header.level0);
    if (!entry.InsideFile(file.Size())) return Damaged("the first level's index lies outside the file");
    if (Status read = ReadRange(file, entry, entryBytes); !read) return read;
    // The writer stores length 0 when it could not encode a preview. Such an entry cannot yield a
    // picture, since DecodePicture refuses anything shorter than kSmallestPicture.
    const IndexEntry preview = LoadIndexEntry(entryBytes);
    if (Status damage = PreviewDamage(preview, file.Size()); !damage) return damage;

    std::vector<uint8_t> bytes;
    if (!Allocate(bytes, preview.length)) return Status(Reason::NoMemory);
    if (Status read = ReadRange(file, EntryRange(preview), bytes.data()); !read) return read;
    if (Status decoded = DecodePicture(image, bytes.data(), bytes.size()); !decoded) {
        if (decoded.reason() == Reason::NoMemory) return decoded;
        return Damaged("the preview does not decode (" + decoded.Message() + ")");
    }
    return Status();
}

Status CTileMapReader::OpenTiles(const std::string& path) {
    // Each tile read opens the file again: a later change of the current folder must not
    // change which file that is.
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(PathFromUtf8(path), error);
    m_path = error ? path : Utf8FromPath(absolute);
    // The old state is dropped before anything can fail, so after a failed open there are no
    // levels and ReadTile refuses every request.
    m_pictureWidth = m_pictureHeight = 0;
    m_levels.clear();
    m_levelsLeftOut.clear();

    FileSource file;
    if (Status opened = file.Open(path); !opened) return opened;
    const uint64_t fileLength = file.Size();
    // Must come before the zero-filled read, which would turn an empty file into a header of zeros
    // and hide the real reason.
    if (fileLength == 0) return Status(Reason::EmptyFile);
    // Header and level table; what the file does not hold reads as zeros.
    uint8_t head[kHeaderSize + kLevelTableSize];
    if (Status read = ReadZeroFilled(file, head, sizeof head); !read) return read;
    uint8_t headerBytes[kHeaderSize];
    std::memcpy(headerBytes, head, kHeaderSize);
    TileMapHeader header;
    if (Status checked = LoadCheckedHeader(headerBytes, header); !checked) return checked;
    if (Status damage = FirstLevelDamage(header, fileLength); !damage) return damage;

    const LevelSize size = PictureSize(header);
    m_pictureWidth = uint32_t(size.width);
    m_pictureHeight = uint32_t(size.height);
    // The head buffer starts at file offset 0, so the table's file offset also serves as its place
    // in the buffer.
    m_levels = ReadableLevels(header, head + kLevelTableOffset, fileLength, m_levelsLeftOut);
    return Status();
}

// Works on local data and only reads the members, which is what allows parallel calls. OpenTiles
// rewrites those members and must not run at the same time.
TileRead CTileMapReader::ReadTile(size_t level, uint32_t column, uint32_t row) const {
    TileRead out;
    // Drops any partly decoded picture but keeps the lengths and type found so far for the caller.
    // It moves out away, so its result must be returned at once.
    auto fail = [&out](Status status) {
        out.status = std::move(status);
        out.picture.Destroy();
        return std::move(out);
    };
    if (level >= m_levels.size() || column >= m_levels[level].record.tilesAcross ||
        row >= m_levels[level].record.tilesDown)
        return fail(Status(Reason::TileDamaged, "there is no such tile"));
    const ZoomLevelRecord& r = m_levels[level].record;
    out.prefixLength = r.prefixLength;

    FileSource file;
    if (Status opened = file.Open(m_path); !opened) return fail(opened);
    const uint64_t fileLength = file.Size();
    // Tiles are numbered row by row: with 3 tiles across, column 1 of row 2 is tile 2 * 3 + 1 = 7.
    // The 64-bit product keeps large grids from wrapping.
    const ByteRange entryAt{TileEntryOffset(r, uint64_t(row) * r.tilesAcross + column), kIndexEntrySize};
    uint8_t entryBytes[kIndexEntrySize];
    // The file was whole when opened: what is missing now was cut since.
    if (!entryAt.InsideFile(fileLength) || !SharedPrefixRange(r).InsideFile(fileLength))
        return fail(Status(Reason::NotReadWhole));
    if (Status read = ReadRange(file, entryAt, entryBytes); !read) return fail(read);
    const IndexEntry entry = LoadIndexEntry(entryBytes);
    out.bodyLength = entry.length;
    if (!EntryRange(entry).InsideFile(fileLength)) return fail(Status(Reason::TileDamaged, "it lies outside the file"));
    // Both lengths are 32-bit, so their sum is taken in 64 bits.
    const uint64_t total = uint64_t(r.prefixLength) + entry.length;
    if (total < kSmallestPicture)
        return fail(Status(Reason::TileDamaged, "it holds only " + std::to_string(total) + " bytes"));

    std::vector<uint8_t> bytes;
    if (!Allocate(bytes, total)) return fail(Status(Reason::NoMemory));
    if (Status read = ReadRange(file, SharedPrefixRange(r), bytes.data()); !read) return fail(read);
    if (Status read = ReadRange(file, EntryRange(entry), bytes.data() + r.prefixLength); !read) return fail(read);
    // Repeats the steps of DecodePicture so that the type can be kept in the result, even when the
    // decoding then fails.
    out.type = SniffImageType(bytes.data(), bytes.size());
    if (out.type == ImageTypeUnknown) return fail(Status(Reason::NotAPicture));
    if (Status decoded = out.picture.Decode(bytes.data(), bytes.size(), out.type); !decoded) return fail(decoded);
    // Tiles at the right and bottom edges must have the full tile size too.
    if (out.picture.GetWidth() != r.tileWidth || out.picture.GetHeight() != r.tileHeight)
        return fail(Status(Reason::TileDamaged, "it is " + std::to_string(out.picture.GetWidth()) + " x " +
                                                    std::to_string(out.picture.GetHeight()) + " pixels, not " +
                                                    std::to_string(r.tileWidth) + " x " +
                                                    std::to_string(r.tileHeight)));
    return out;
}
