#include "tilemap/TileMapReader.h"

#include <algorithm>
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

// The header as a reader sees it: a file shorter than the header reads as zeros beyond its
// end. False when the file is not one we can read.
bool CheckHeader(const uint8_t (&bytes)[kHeaderSize], TileMapHeader& header) {
    header = TileMapHeader::Load(bytes);
    if (header.magic != kMagic) return false;
    if (header.headerSize < kHeaderLevel0Offset + kLevel0CopySize) return false;
    const uint64_t tileCount = uint64_t(header.level0.tilesAcross) * header.level0.tilesDown;
    return header.level0.entryCount >= tileCount;
}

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

bool CTileMapReader::DecodePicture(CxImage& image, const uint8_t* bytes, size_t length) {
    if (!bytes || length < 10) return false;
    const int type = SniffImageType(bytes, length);
    if (type == ImageTypeUnknown) return false;
    return image.Decode(bytes, length, type);
}

bool CTileMapReader::ReadMosaic(const std::string& path, CxImage& image) {
    std::vector<uint8_t> file;
    {
        InputFile in(path);
        if (!in.IsOpen()) return false;
        const int64_t length = in.Length();
        if (length < 0) return false;
        try {
            file.resize(size_t(length));
        } catch (...) {  // too large for memory
            return false;
        }
        if (!in.ReadAt(0, file.data(), file.size())) return false;
    }
    const uint64_t fileLength = file.size();

    uint8_t headerBytes[kHeaderSize] = {};
    if (!file.empty()) std::memcpy(headerBytes, file.data(), std::min<size_t>(file.size(), kHeaderSize));
    TileMapHeader header;
    if (!CheckHeader(headerBytes, header)) return false;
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
        return false;
    // The tile grid must cover the picture exactly as the writer cuts it, so that every
    // tile lands inside the mosaic and none of it stays unfilled.
    if (level.tileWidth == 0 || level.tileHeight == 0) return false;
    if ((mosaicWidth - 1) / level.tileWidth + 1 != level.tilesAcross ||
        (mosaicHeight - 1) / level.tileHeight + 1 != level.tilesDown)
        return false;
    // The whole first level's index and its prefix must lie inside the file.
    const uint64_t indexEnd = (uint64_t(level.firstTileEntry) + tileCount) * kIndexEntrySize;
    if (!InsideFile(level.indexOffset, indexEnd, fileLength)) return false;
    if (!InsideFile(level.prefixOffset, level.prefixLength, fileLength)) return false;

    if (!WithinPixelBudget(mosaicWidth, mosaicHeight)) return false;

    CxImage mosaic;
    std::vector<uint8_t> tileBytes;
    uint64_t entry = level.firstTileEntry;
    uint64_t pasted = 0;
    uint32_t paletteColours = 0;
    for (uint64_t r = 0; r < level.tilesDown; ++r) {
        for (uint64_t c = 0; c < level.tilesAcross; ++c, ++entry) {
            const IndexEntry e = LoadIndexEntry(file.data() + level.indexOffset + entry * kIndexEntrySize);
            if (!InsideFile(e.offset, e.length, fileLength)) return false;
            const size_t total = size_t(level.prefixLength) + e.length;
            try {
                tileBytes.resize(total);
            } catch (const std::bad_alloc&) {
                return false;
            }
            if (level.prefixLength) std::memcpy(tileBytes.data(), file.data() + level.prefixOffset, level.prefixLength);
            if (e.length) std::memcpy(tileBytes.data() + level.prefixLength, file.data() + e.offset, e.length);

            CxImage tile;
            if (!DecodePicture(tile, tileBytes.data(), total)) return false;
            if (pasted == 0) {
                if (!mosaic.Create(uint32_t(mosaicWidth), uint32_t(mosaicHeight), tile.GetBpp())) return false;
                paletteColours = 0;
            }
            if (!FitMosaicToTile(mosaic, tile, paletteColours)) return false;
            PasteImage(tile, mosaic, uint32_t(c * level.tileWidth), uint32_t(r * level.tileHeight));
            std::vector<uint8_t>().swap(tileBytes);
            if (m_sink) m_sink->OnProgress(StepLoadImage, int(100 * pasted / tileCount));
            ++pasted;
        }
    }
    image.Transfer(mosaic);
    return true;
}

bool CTileMapReader::ReadPreview(const std::string& path, CxImage& image) {
    InputFile in(path);
    if (!in.IsOpen()) return false;
    const int64_t fileLength = in.Length();
    if (fileLength < 0) return false;

    uint8_t headerBytes[kHeaderSize] = {};
    const size_t headerRead = size_t(std::min<int64_t>(fileLength, kHeaderSize));
    if (headerRead && !in.ReadAt(0, headerBytes, headerRead)) return false;
    TileMapHeader header;
    if (!CheckHeader(headerBytes, header)) return false;

    uint8_t entryBytes[kIndexEntrySize];
    if (!InsideFile(header.level0.indexOffset, kIndexEntrySize, uint64_t(fileLength))) return false;
    if (!in.ReadAt(header.level0.indexOffset, entryBytes, kIndexEntrySize)) return false;
    const IndexEntry preview = LoadIndexEntry(entryBytes);
    if (preview.length < 10 || !InsideFile(preview.offset, preview.length, uint64_t(fileLength))) return false;

    std::vector<uint8_t> bytes;
    try {
        bytes.resize(preview.length);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!in.ReadAt(preview.offset, bytes.data(), bytes.size())) return false;
    return DecodePicture(image, bytes.data(), bytes.size());
}
