#include "tilemap/TileMapReader.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <vector>

#include "imagekit/NativeFile.h"
#include "imagekit/PictureTypes.h"
#include "imagekit/PixelBudget.h"
#include "tilemap/TileMapFormat.h"
#include "tilemap/ZoomList.h"

using namespace zmt2;

namespace {

class InputFile {
public:
    explicit InputFile(const std::string& path) : m_file(OpenFile(path, "rb")) {}
    ~InputFile() {
        if (m_file) std::fclose(m_file);
    }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    bool IsOpen() const { return m_file != nullptr; }
    // File length, or -1 when it cannot be found.
    int64_t Length() {
        const int64_t length = std::fseek(m_file, 0, SEEK_END) == 0 ? FilePosition(m_file) : -1;
        if (length < 0) m_failure = Status::FromErrno(errno);
        return length;
    }
    bool ReadAt(uint64_t offset, void* out, size_t length) {
        if (length == 0) return true;
        if (!SeekFile(m_file, offset)) {
            m_failure = Status::FromErrno(errno);
            return false;
        }
        if (std::fread(out, 1, length, m_file) == length) return true;
        // The system's reason, or a file cut since it was opened.
        m_failure = std::ferror(m_file) && errno ? Status::FromErrno(errno) : Status(Reason::NotReadWhole);
        return false;
    }
    // Why the last Length or ReadAt failed.
    const Status& Failure() const { return m_failure; }

private:
    std::FILE* m_file;
    Status m_failure{Reason::NotReadWhole};
};

// Whether [offset, offset + length) lies inside a file of fileLength bytes.
bool InsideFile(uint64_t offset, uint64_t length, uint64_t fileLength) {
    return offset <= fileLength && length <= fileLength - offset;
}

Status Damaged(std::string what) { return Status(Reason::NotAZmt2, std::move(what)); }

// Whether a grid of tiles covers a picture of width x height exactly as the writer cuts it.
bool GridCovers(const ZoomLevelRecord& level, uint64_t width, uint64_t height) {
    return width > 0 && height > 0 && level.tileWidth > 0 && level.tileHeight > 0 &&
           (width - 1) / level.tileWidth + 1 == level.tilesAcross &&
           (height - 1) / level.tileHeight + 1 == level.tilesDown;
}

// The whole picture's size as a reader sees it: old files carry none and give the first
// level's grid instead.
LevelSize PictureSize(const TileMapHeader& header) {
    if (header.version <= 256)
        return {uint64_t(header.level0.tilesAcross) * header.level0.tileWidth,
                uint64_t(header.level0.tilesDown) * header.level0.tileHeight};
    return {header.pictureWidth, header.pictureHeight};
}

// Why the first level cannot give the picture. Its tiles must cover the picture exactly as the
// writer cuts it, so that every tile lands inside it and none of it stays unfilled; its whole
// index and its shared bytes must lie inside the file.
Status FirstLevelDamage(const TileMapHeader& header, uint64_t fileLength) {
    const ZoomLevelRecord& level = header.level0;
    const LevelSize size = PictureSize(header);
    const uint64_t tileCount = uint64_t(level.tilesAcross) * level.tilesDown;
    if (tileCount == 0 || size.width == 0 || size.height == 0 || size.width > 0xFFFFFFFFu || size.height > 0xFFFFFFFFu)
        return Damaged("the first level has no tiles or no picture size");
    if (!GridCovers(level, size.width, size.height)) return Damaged("the first level's tile grid does not cover its picture");
    const uint64_t indexEnd = (uint64_t(level.firstTileEntry) + tileCount) * kIndexEntrySize;
    if (!InsideFile(level.indexOffset, indexEnd, fileLength)) return Damaged("the first level's index lies outside the file");
    if (!InsideFile(level.prefixOffset, level.prefixLength, fileLength))
        return Damaged("the first level's shared bytes lie outside the file");
    return Status();
}

// Why a further level's tiles cannot be read; empty when they can.
std::string LevelDamage(const ZoomLevelRecord& level, uint64_t fileLength) {
    const uint64_t tileCount = uint64_t(level.tilesAcross) * level.tilesDown;
    if (level.tileWidth == 0 || level.tileHeight == 0 || tileCount == 0) return "it has no tiles";
    if (level.entryCount < tileCount) return "it has fewer index entries than tiles";
    const uint64_t indexEnd = (uint64_t(level.firstTileEntry) + tileCount) * kIndexEntrySize;
    if (!InsideFile(level.indexOffset, indexEnd, fileLength)) return "its index lies outside the file";
    if (!InsideFile(level.prefixOffset, level.prefixLength, fileLength)) return "its shared bytes lie outside the file";
    return {};
}

std::string ZoomName(int position) { return std::to_string(kZoomList[position] / 100) + " %"; }

// Tiles with small colour tables (1 or 4 bits) share the palette of the level's 8-bit
// tiles: they are pasted index by index into an indexed mosaic, which grows to 8 bits when
// a deeper tile comes and takes the fullest palette seen (paletteColours counts its
// entries). Indexed and true-colour tiles do not mix.
bool FitMosaicToTile(CxImage& mosaic, const CxImage& tile, uint32_t& paletteColours) {
    const uint32_t tileBpp = tile.GetBpp(), mosaicBpp = mosaic.GetBpp();
    if (tileBpp == mosaicBpp && tileBpp > 8) return true;
    if (tileBpp > 8 || mosaicBpp > 8) return false;
    if (tileBpp > mosaicBpp && !mosaic.IncreaseBpp(8)) return false;
    if (tile.GetNumColors() > paletteColours) {
        paletteColours = tile.GetNumColors();
        mosaic.SetPalette(tile.GetPalette(), paletteColours);
    }
    return true;
}

}  // namespace

CTileMapReader::CTileMapReader(ProgressSink* sink) : m_sink(sink) {}

Status CTileMapReader::DecodePicture(CxImage& image, const uint8_t* bytes, size_t length) {
    if (!bytes || length < 10) return Status(Reason::NotAPicture);
    const int type = SniffImageType(bytes, length);
    if (type == ImageTypeUnknown) return Status(Reason::NotAPicture);
    return image.Decode(bytes, length, type);
}

Status CTileMapReader::ReadMosaic(const std::string& path, CxImage& image) {
    std::vector<uint8_t> file;
    {
        InputFile in(path);
        if (!in.IsOpen()) return Status::FromErrno(errno);
        const int64_t length = in.Length();
        if (length < 0) return in.Failure();
        try {
            file.resize(size_t(length));
        } catch (...) {
            return Status(Reason::NoMemory);
        }
        if (!in.ReadAt(0, file.data(), file.size())) return in.Failure();
    }
    const uint64_t fileLength = file.size();

    uint8_t headerBytes[kHeaderSize] = {};
    if (!file.empty()) std::memcpy(headerBytes, file.data(), std::min<size_t>(file.size(), kHeaderSize));
    TileMapHeader header;
    if (Status checked = LoadCheckedHeader(headerBytes, header); !checked) return checked;
    const ZoomLevelRecord& level = header.level0;

    if (Status damage = FirstLevelDamage(header, fileLength); !damage) return damage;
    const uint64_t mosaicWidth = PictureSize(header).width;
    const uint64_t mosaicHeight = PictureSize(header).height;
    const uint64_t tileCount = uint64_t(level.tilesAcross) * level.tilesDown;

    if (Status budget = CheckPixelBudget(mosaicWidth, mosaicHeight); !budget) return budget;

    CxImage mosaic;
    std::vector<uint8_t> tileBytes;
    uint64_t entry = level.firstTileEntry;
    uint64_t pasted = 0;
    uint32_t paletteColours = 0;
    for (uint64_t r = 0; r < level.tilesDown; ++r) {
        for (uint64_t c = 0; c < level.tilesAcross; ++c, ++entry) {
            const std::string tileName = "the tile at column " + std::to_string(c) + ", row " + std::to_string(r);
            const IndexEntry e = LoadIndexEntry(file.data() + level.indexOffset + entry * kIndexEntrySize);
            if (!InsideFile(e.offset, e.length, fileLength)) return Damaged(tileName + " lies outside the file");
            const size_t total = size_t(level.prefixLength) + e.length;
            try {
                tileBytes.resize(total);
            } catch (const std::bad_alloc&) {
                return Status(Reason::NoMemory);
            }
            if (level.prefixLength) std::memcpy(tileBytes.data(), file.data() + level.prefixOffset, level.prefixLength);
            if (e.length) std::memcpy(tileBytes.data() + level.prefixLength, file.data() + e.offset, e.length);

            CxImage tile;
            if (Status decoded = DecodePicture(tile, tileBytes.data(), total); !decoded) {
                if (decoded.reason() == Reason::NoMemory) return decoded;
                return Damaged(tileName + " does not decode (" + decoded.Message() + ")");
            }
            if (pasted == 0) {
                if (Status created = mosaic.Create(uint32_t(mosaicWidth), uint32_t(mosaicHeight), tile.GetBpp()); !created)
                    return created;
                paletteColours = 0;
            }
            if (!FitMosaicToTile(mosaic, tile, paletteColours))
                return Damaged(tileName + " mixes true colour and palette tiles");
            PasteImage(tile, mosaic, uint32_t(c * level.tileWidth), uint32_t(r * level.tileHeight));
            std::vector<uint8_t>().swap(tileBytes);
            if (m_sink) m_sink->OnProgress(StepLoadImage, int(100 * pasted / tileCount));
            ++pasted;
        }
    }
    image.Transfer(mosaic);
    return Status();
}

Status CTileMapReader::ReadPreview(const std::string& path, CxImage& image) {
    InputFile in(path);
    if (!in.IsOpen()) return Status::FromErrno(errno);
    const int64_t fileLength = in.Length();
    if (fileLength < 0) return in.Failure();

    uint8_t headerBytes[kHeaderSize] = {};
    const size_t headerRead = size_t(std::min<int64_t>(fileLength, kHeaderSize));
    if (headerRead && !in.ReadAt(0, headerBytes, headerRead)) return in.Failure();
    TileMapHeader header;
    if (Status checked = LoadCheckedHeader(headerBytes, header); !checked) return checked;

    uint8_t entryBytes[kIndexEntrySize];
    if (!InsideFile(header.level0.indexOffset, kIndexEntrySize, uint64_t(fileLength)))
        return Damaged("the first level's index lies outside the file");
    if (!in.ReadAt(header.level0.indexOffset, entryBytes, kIndexEntrySize)) return in.Failure();
    const IndexEntry preview = LoadIndexEntry(entryBytes);
    if (preview.length < 10) return Damaged("it holds no preview");
    if (!InsideFile(preview.offset, preview.length, uint64_t(fileLength))) return Damaged("the preview lies outside the file");

    std::vector<uint8_t> bytes;
    try {
        bytes.resize(preview.length);
    } catch (const std::bad_alloc&) {
        return Status(Reason::NoMemory);
    }
    if (!in.ReadAt(preview.offset, bytes.data(), bytes.size())) return in.Failure();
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
    m_pictureWidth = m_pictureHeight = 0;
    m_levels.clear();
    m_levelsLeftOut.clear();

    InputFile in(path);
    if (!in.IsOpen()) return Status::FromErrno(errno);
    const int64_t length = in.Length();
    if (length < 0) return Status::FromErrno(errno);
    if (length == 0) return Status(Reason::EmptyFile);
    const uint64_t fileLength = uint64_t(length);
    // Header and level table; what the file does not hold reads as zeros.
    uint8_t head[kHeaderSize + kLevelTableSize] = {};
    if (!in.ReadAt(0, head, size_t(std::min<uint64_t>(fileLength, sizeof head)))) return in.Failure();
    uint8_t headerBytes[kHeaderSize];
    std::memcpy(headerBytes, head, kHeaderSize);
    TileMapHeader header;
    if (Status checked = LoadCheckedHeader(headerBytes, header); !checked) return checked;
    if (Status damage = FirstLevelDamage(header, fileLength); !damage) return damage;

    LevelSize size = PictureSize(header);
    m_pictureWidth = uint32_t(size.width);
    m_pictureHeight = uint32_t(size.height);
    TileLevel first{0, header.level0, m_pictureWidth, m_pictureHeight};
    first.record.zoom = kZoomList[0];
    m_levels.push_back(first);

    // Further levels from the table; each one's size follows from the one stored before it.
    uint32_t previousZoom = kZoomList[0];
    for (int i = 1; i < kZoomLevelCount; ++i) {
        const ZoomLevelRecord record = ZoomLevelRecord::Load(head + kLevelTableOffset + i * kLevelRecordSize);
        if (record.zoom == 0) continue;
        const std::string name = "level " + ZoomName(i) + ": ";
        if (record.zoom != kZoomList[i]) {
            m_levelsLeftOut.push_back(name + "its zoom is " + std::to_string(record.zoom));
            continue;
        }
        size = NextLevelSize(size, previousZoom, record.zoom);
        previousZoom = record.zoom;
        if (const std::string damage = LevelDamage(record, fileLength); !damage.empty()) {
            m_levelsLeftOut.push_back(name + damage);
            continue;
        }
        // Another writer may round a level's size otherwise: its whole tiles are shown then.
        LevelSize shown = size;
        if (!GridCovers(record, size.width, size.height))
            shown = {uint64_t(record.tilesAcross) * record.tileWidth, uint64_t(record.tilesDown) * record.tileHeight};
        if (shown.width > 0xFFFFFFFFu || shown.height > 0xFFFFFFFFu) {
            m_levelsLeftOut.push_back(name + "its tile grid is too large");
            continue;
        }
        m_levels.push_back(TileLevel{i, record, uint32_t(shown.width), uint32_t(shown.height)});
    }
    return Status();
}

TileRead CTileMapReader::ReadTile(size_t level, uint32_t column, uint32_t row) const {
    TileRead out;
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

    InputFile in(m_path);
    if (!in.IsOpen()) return fail(Status::FromErrno(errno));
    const int64_t length = in.Length();
    if (length < 0) return fail(Status::FromErrno(errno));
    const uint64_t fileLength = uint64_t(length);
    const uint64_t entryAt =
        r.indexOffset + (uint64_t(r.firstTileEntry) + uint64_t(row) * r.tilesAcross + column) * kIndexEntrySize;
    uint8_t entryBytes[kIndexEntrySize];
    // The file was whole when opened: what is missing now was cut since.
    if (!InsideFile(entryAt, kIndexEntrySize, fileLength) || !InsideFile(r.prefixOffset, r.prefixLength, fileLength))
        return fail(Status(Reason::NotReadWhole));
    if (!in.ReadAt(entryAt, entryBytes, kIndexEntrySize)) return fail(in.Failure());
    const IndexEntry entry = LoadIndexEntry(entryBytes);
    out.bodyLength = entry.length;
    if (!InsideFile(entry.offset, entry.length, fileLength))
        return fail(Status(Reason::TileDamaged, "it lies outside the file"));
    const uint64_t total = uint64_t(r.prefixLength) + entry.length;
    if (total < 10) return fail(Status(Reason::TileDamaged, "it holds only " + std::to_string(total) + " bytes"));

    std::vector<uint8_t> bytes;
    try {
        bytes.resize(size_t(total));
    } catch (const std::bad_alloc&) {
        return fail(Status(Reason::NoMemory));
    }
    if (!in.ReadAt(r.prefixOffset, bytes.data(), r.prefixLength) ||
        !in.ReadAt(entry.offset, bytes.data() + r.prefixLength, entry.length))
        return fail(in.Failure());
    out.type = SniffImageType(bytes.data(), bytes.size());
    if (out.type == ImageTypeUnknown) return fail(Status(Reason::NotAPicture));
    if (Status decoded = out.picture.Decode(bytes.data(), bytes.size(), out.type); !decoded) return fail(decoded);
    if (out.picture.GetWidth() != r.tileWidth || out.picture.GetHeight() != r.tileHeight)
        return fail(Status(Reason::TileDamaged, "it is " + std::to_string(out.picture.GetWidth()) + " x " +
                                                    std::to_string(out.picture.GetHeight()) + " pixels, not " +
                                                    std::to_string(r.tileWidth) + " x " +
                                                    std::to_string(r.tileHeight)));
    return out;
}
