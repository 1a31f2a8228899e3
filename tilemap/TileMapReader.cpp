#include "tilemap/TileMapReader.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "imagekit/NativeFile.h"
#include "imagekit/PictureTypes.h"
#include "imagekit/PixelBudget.h"
#include "tilemap/TileMapFormat.h"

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
        if (std::fseek(m_file, 0, SEEK_END) != 0) return -1;
        return FilePosition(m_file);
    }
    bool ReadAt(uint64_t offset, void* out, size_t length) {
        if (length == 0) return true;
        if (!SeekFile(m_file, offset)) return false;
        return std::fread(out, 1, length, m_file) == length;
    }

private:
    std::FILE* m_file;
};

// Whether [offset, offset + length) lies inside a file of fileLength bytes.
bool InsideFile(uint64_t offset, uint64_t length, uint64_t fileLength) {
    return offset <= fileLength && length <= fileLength - offset;
}

Status Damaged(std::string what) { return Status(Reason::NotAZmt2, std::move(what)); }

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
        if (length < 0) return Status(Reason::NotReadWhole);
        try {
            file.resize(size_t(length));
        } catch (...) {
            return Status(Reason::NoMemory);
        }
        if (!in.ReadAt(0, file.data(), file.size())) return Status(Reason::NotReadWhole);
    }
    const uint64_t fileLength = file.size();

    uint8_t headerBytes[kHeaderSize] = {};
    if (!file.empty()) std::memcpy(headerBytes, file.data(), std::min<size_t>(file.size(), kHeaderSize));
    TileMapHeader header;
    if (Status checked = LoadCheckedHeader(headerBytes, header); !checked) return checked;
    const ZoomLevelRecord& level = header.level0;

    uint64_t mosaicWidth = header.pictureWidth;
    uint64_t mosaicHeight = header.pictureHeight;
    if (header.version <= 256) {
        mosaicWidth = uint64_t(level.tilesAcross) * level.tileWidth;
        mosaicHeight = uint64_t(level.tilesDown) * level.tileHeight;
    }
    const uint64_t tileCount = uint64_t(level.tilesAcross) * level.tilesDown;
    // A file without tiles has no picture to give.
    if (tileCount == 0 || mosaicWidth == 0 || mosaicHeight == 0 || mosaicWidth > 0xFFFFFFFFu ||
        mosaicHeight > 0xFFFFFFFFu)
        return Damaged("the first level has no tiles or no picture size");
    // The tile grid must cover the picture exactly as the writer cuts it, so that every
    // tile lands inside the mosaic and none of it stays unfilled.
    if (level.tileWidth == 0 || level.tileHeight == 0 ||
        (mosaicWidth - 1) / level.tileWidth + 1 != level.tilesAcross ||
        (mosaicHeight - 1) / level.tileHeight + 1 != level.tilesDown)
        return Damaged("the first level's tile grid does not cover its picture");
    // The whole first level's index and its prefix must lie inside the file.
    const uint64_t indexEnd = (uint64_t(level.firstTileEntry) + tileCount) * kIndexEntrySize;
    if (!InsideFile(level.indexOffset, indexEnd, fileLength)) return Damaged("the first level's index lies outside the file");
    if (!InsideFile(level.prefixOffset, level.prefixLength, fileLength))
        return Damaged("the first level's shared bytes lie outside the file");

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
    if (fileLength < 0) return Status(Reason::NotReadWhole);

    uint8_t headerBytes[kHeaderSize] = {};
    const size_t headerRead = size_t(std::min<int64_t>(fileLength, kHeaderSize));
    if (headerRead && !in.ReadAt(0, headerBytes, headerRead)) return Status(Reason::NotReadWhole);
    TileMapHeader header;
    if (Status checked = LoadCheckedHeader(headerBytes, header); !checked) return checked;

    uint8_t entryBytes[kIndexEntrySize];
    if (!InsideFile(header.level0.indexOffset, kIndexEntrySize, uint64_t(fileLength)) ||
        !in.ReadAt(header.level0.indexOffset, entryBytes, kIndexEntrySize))
        return Damaged("the first level's index lies outside the file");
    const IndexEntry preview = LoadIndexEntry(entryBytes);
    if (preview.length < 10) return Damaged("it holds no preview");
    if (!InsideFile(preview.offset, preview.length, uint64_t(fileLength))) return Damaged("the preview lies outside the file");

    std::vector<uint8_t> bytes;
    try {
        bytes.resize(preview.length);
    } catch (const std::bad_alloc&) {
        return Status(Reason::NoMemory);
    }
    if (!in.ReadAt(preview.offset, bytes.data(), bytes.size())) return Status(Reason::NotReadWhole);
    if (Status decoded = DecodePicture(image, bytes.data(), bytes.size()); !decoded) {
        if (decoded.reason() == Reason::NoMemory) return decoded;
        return Damaged("the preview does not decode (" + decoded.Message() + ")");
    }
    return Status();
}
