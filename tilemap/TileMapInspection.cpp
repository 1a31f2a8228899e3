#include "tilemap/TileMapInspection.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "imagekit/ByteSource.h"
#include "imagekit/CxImage.h"
#include "imagekit/PictureFormats.h"
#include "imagekit/PictureTypes.h"
#include "tilemap/TileMapLayout.h"
#include "tilemap/ZoomList.h"

using namespace zmt2;

namespace {

// The tile formats' names; "unknown" for anything no tile is written in.
std::string TypeName(int type) {
    const PictureFormat* format = PictureFormatOfType(type);
    return format && format->writable ? std::string(format->name) : "unknown";
}

int TypeOfName(const std::string& name) {
    const PictureFormat* format = PictureFormatNamed(name);
    return format && format->writable ? format->type : ImageTypeUnknown;
}

// Appends the bytes of range to out; false when they are not all in the file or cannot be read.
bool AppendRange(ByteSource& file, const ByteRange& range, std::vector<uint8_t>& out) {
    if (!range.InsideFile(file.Size())) return false;
    const size_t start = out.size();
    try {
        out.resize(start + size_t(range.length));
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (ReadRange(file, range, out.data() + start)) return true;
    out.resize(start);
    return false;
}

// Sniffs and decodes a picture held in memory; the type found goes to type.
bool DecodeBytes(const std::vector<uint8_t>& bytes, CxImage& picture, int& type) {
    type = SniffImageType(bytes.data(), bytes.size());
    if (type == ImageTypeUnknown) return false;
    return picture.Decode(bytes.data(), bytes.size(), type) && picture.IsValid();
}

std::string ZoomText(int position) {
    if (position < 0 || position >= kZoomLevelCount) return "record " + std::to_string(position);
    return "zoom " + std::to_string(kZoomList[position] / 100) + "%";
}

bool AllZero(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i]) return false;
    return true;
}

// Problems of single tiles are many when a level is damaged; keep the first few.
constexpr int kTileProblemsPerLevel = 8;

// The header as readers take it; false with error set when they refuse it.
bool DescribeHeader(ByteSource& file, ZmtFileInfo& info, std::string& error) {
    // A shorter file leaves the rest of the header zero, as the reader has it.
    if (Status checked = ReadCheckedHeader(file, info.header); !checked) {
        error = checked.Message();
        return false;
    }
    const LevelSize size = PictureSize(info.header);
    info.pictureWidth = uint32_t(size.width);
    info.pictureHeight = uint32_t(size.height);
    return true;
}

// The stored levels, and what of their index tables, prefixes and tiles lies outside the file.
void DescribeLevels(ByteSource& file, ZmtFileInfo& info) {
    // Without its level table a file still reads: readers take the header's copy of the first level.
    std::vector<uint8_t> table;
    if (AppendRange(file, {kLevelTableOffset, kLevelTableSize}, table)) {
        for (uint32_t i = 0; i < kLevelCount; ++i) {
            ZoomLevelRecord r = ZoomLevelRecord::Load(table.data() + i * kLevelRecordSize);
            if (r.zoom != 0) info.levels.push_back(ZmtLevelInfo{int(i), r, 0});
        }
    }
    if (info.levels.empty()) {  // no level table, or none of its records in use
        ZoomLevelRecord r = info.header.level0;
        r.zoom = kZoomList[0];
        info.levels.push_back(ZmtLevelInfo{0, r, 0});
    }
    for (ZmtLevelInfo& level : info.levels) {
        const ZoomLevelRecord& r = level.record;
        const std::string name = ZoomText(level.position) + ": ";
        std::vector<uint8_t> index;
        if (!AppendRange(file, IndexTableRange(r), index)) {
            info.missing.push_back(name + "the index table lies outside the file");
            continue;
        }
        if (!SharedPrefixRange(r).InsideFile(file.Size()))
            info.missing.push_back(name + "the shared prefix lies outside the file");
        level.bytes = index.size() + r.prefixLength;
        uint64_t outside = 0;
        for (uint64_t k = 0; k < TileCount(r) && r.firstTileEntry + k < r.entryCount; ++k) {
            const IndexEntry e = LoadIndexEntry(index.data() + (TileEntryOffset(r, k) - r.indexOffset));
            level.bytes += e.length;
            if (!EntryRange(e).InsideFile(file.Size())) ++outside;
        }
        if (outside) info.missing.push_back(name + std::to_string(outside) + " tiles lie outside the file");
    }
}

// The preview's entry, and its size when it decodes.
void DescribePreview(ByteSource& file, const ZoomLevelRecord& first, ZmtFileInfo& info) {
    std::vector<uint8_t> entry;
    if (!AppendRange(file, PreviewEntryRange(first), entry)) return;
    const IndexEntry preview = LoadIndexEntry(entry.data());
    info.previewOffset = preview.offset;
    info.previewLength = preview.length;
    if (!EntryRange(preview).InsideFile(file.Size())) info.missing.push_back("the preview lies outside the file");
    std::vector<uint8_t> bytes;
    CxImage picture;
    int type = ImageTypeUnknown;
    if (preview.length > 0 && AppendRange(file, EntryRange(preview), bytes) && DecodeBytes(bytes, picture, type)) {
        info.previewWidth = picture.GetWidth();
        info.previewHeight = picture.GetHeight();
    }
}

// The format and depth of the first tile.
void DescribeFirstTile(ByteSource& file, const ZoomLevelRecord& first, ZmtFileInfo& info) {
    info.tileFormat = TypeName(ImageTypeUnknown);
    std::vector<uint8_t> entry;
    if (TileCount(first) == 0 || first.firstTileEntry >= first.entryCount ||
        !AppendRange(file, {TileEntryOffset(first, 0), kIndexEntrySize}, entry))
        return;
    const IndexEntry tile = LoadIndexEntry(entry.data());
    std::vector<uint8_t> bytes;
    if (AppendRange(file, SharedPrefixRange(first), bytes) && AppendRange(file, EntryRange(tile), bytes)) {
        int type = SniffImageType(bytes.data(), bytes.size());
        info.tileFormat = TypeName(type);
        CxImage picture;
        if (DecodeBytes(bytes, picture, type)) info.tileBpp = picture.GetBpp();
    }
}

// Checks a described file. Problems are what a reader cannot read or would read wrongly;
// notes are departures from the layout the writer makes that readers accept all the same.
class Verification {
public:
    Verification(ZmtFileInfo& info, ByteSource& file, bool (*shouldStop)())
        : m_info(info), m_file(file), m_shouldStop(shouldStop), m_fileType(TypeOfName(info.tileFormat)) {}

    void HeaderAndRecords();
    void Preview();
    // False when verification was interrupted.
    bool Level(const ZmtLevelInfo& level, bool isFirst);
    void Trailing();

private:
    struct TileTally;
    void Problem(const std::string& text) { m_info.problems.push_back(text); }
    void Note(const std::string& text) { m_info.notes.push_back(text); }
    void HeaderFields(const uint8_t* raw);
    void LevelRecords(const uint8_t* raw);
    bool LevelGeometry(const ZoomLevelRecord& r, const std::string& name);
    void IndexPlacement(const ZoomLevelRecord& r, const std::string& name);
    bool Tiles(const ZoomLevelRecord& r, const std::string& name, const std::vector<uint8_t>& index,
               const std::vector<uint8_t>& prefix);
    void Tile(const ZoomLevelRecord& r, uint64_t k, const std::vector<uint8_t>* bytes, TileTally& tally);

    ZmtFileInfo& m_info;
    ByteSource& m_file;
    bool (*m_shouldStop)();
    const int m_fileType;
    uint64_t m_end = 0;       // the last byte any part uses
    uint64_t m_expected = 0;  // where the writer puts the next level's index table
    bool m_layoutKnown = true;
    LevelSize m_size;          // the level's picture, 0 x 0 when old files do not tell it
    uint32_t m_previousZoom = 0;
};

void Verification::HeaderAndRecords() {
    // A file shorter than its header and level table reads as zeros beyond its end, as the
    // reader has it; the first level then comes from the header's copy.
    uint8_t raw[kHeaderSize + kLevelTableSize];
    (void)ReadZeroFilled(m_file, raw, sizeof raw);
    if (m_file.Size() < sizeof raw)
        Note("the file is shorter than its header and level table (" + std::to_string(m_file.Size()) +
             " bytes); readers take the first level from the header");
    HeaderFields(raw);
    if (m_file.Size() >= sizeof raw) LevelRecords(raw);
}

void Verification::HeaderFields(const uint8_t* raw) {
    const TileMapHeader& h = m_info.header;
    if (h.version > kVersion) Note("version " + std::to_string(h.version) + ", not 257");
    if (h.headerSize != kHeaderSize) Note("header size is " + std::to_string(h.headerSize) + ", not 444");
    if (h.levelTableOffset != kLevelTableOffset)
        Note("level table offset is " + std::to_string(h.levelTableOffset) + ", not 444");
    if (h.levelCount != kLevelCount) Note("level count is " + std::to_string(h.levelCount) + ", not 16");
    uint32_t sum = 0;
    for (uint32_t v : h.randomValues) {
        if (v > 32767) Note("random value " + std::to_string(v) + " is above 32767");
        sum += v;
    }
    if (sum != h.randomSum) Note("random sum is " + std::to_string(h.randomSum) + ", not " + std::to_string(sum));
    if (!AllZero(raw + 96, 4) || !AllZero(raw + 104, kHeaderSize - 104)) Note("reserved header bytes are not zero");
}

void Verification::LevelRecords(const uint8_t* raw) {
    const uint8_t* table = raw + kLevelTableOffset;
    if (std::memcmp(raw + kHeaderLevel0Offset, table + 4, kLevel0CopySize) != 0)
        Problem("header bytes 12 to 47 differ from the first level record");
    for (uint32_t i = 0; i < kLevelCount; ++i) {
        const uint8_t* record = table + i * kLevelRecordSize;
        const uint32_t zoom = GetU32(record);
        if (i >= uint32_t(kZoomLevelCount) || zoom == 0) {
            if (!AllZero(record, kLevelRecordSize)) Note("level record " + std::to_string(i) + " is not in use but not zero");
            if (i == 0) Problem("the first level (zoom 100%) is not stored");
        } else if (zoom != kZoomList[i]) {
            Problem("level record " + std::to_string(i) + " has zoom " + std::to_string(zoom) + ", not " +
                    std::to_string(kZoomList[i]));
        }
    }
}

void Verification::Preview() {
    if (m_fileType == ImageTypeUnknown)
        Problem("the first tile is no " + FormatList([](const PictureFormat& f) { return f.writable; }, UpperName, " or ") +
                " picture");
    if (m_info.previewOffset != kPreviewOffset)
        Note("the preview is at " + std::to_string(m_info.previewOffset) + ", not 1084");
    m_end = uint64_t(m_info.previewOffset) + m_info.previewLength;
    m_expected = uint64_t(kPreviewOffset) + m_info.previewLength;
    if (CarriesPictureSize(m_info.header)) m_size = {m_info.header.pictureWidth, m_info.header.pictureHeight};
    if (m_info.previewLength == 0) return;
    std::vector<uint8_t> bytes;
    CxImage picture;
    int type = ImageTypeUnknown;
    if (!AppendRange(m_file, {m_info.previewOffset, m_info.previewLength}, bytes)) Problem("the preview lies outside the file");
    else if (!DecodeBytes(bytes, picture, type)) Problem("the preview does not decode");
    else if (type != m_fileType) Note("the preview is " + TypeName(type) + ", the tiles " + m_info.tileFormat);
}

// The level's size, tile size and grid, and its index entries' count; false when its tiles
// cannot be checked.
bool Verification::LevelGeometry(const ZoomLevelRecord& r, const std::string& name) {
    if (m_previousZoom != 0) m_size = NextLevelSize(m_size, m_previousZoom, r.zoom);
    m_previousZoom = r.zoom;
    if (r.tileWidth == 0 || r.tileHeight == 0) {
        Problem(name + ": tile size is 0");
        m_layoutKnown = false;
        return false;
    }
    const ZoomLevelRecord& first = m_info.levels.front().record;
    if (r.tileWidth != first.tileWidth || r.tileHeight != first.tileHeight)
        Note(name + ": tile size differs from the first level's");
    if (m_size.width > 0 && m_size.height > 0) {
        const GridSize grid = GridFor(m_size.width, m_size.height, r.tileWidth, r.tileHeight);
        if (r.tilesAcross != grid.across || r.tilesDown != grid.down)
            Problem(name + ": " + std::to_string(r.tilesAcross) + " x " + std::to_string(r.tilesDown) + " tiles for " +
                    std::to_string(m_size.width) + " x " + std::to_string(m_size.height) + " pixels, expected " +
                    std::to_string(grid.across) + " x " + std::to_string(grid.down));
    }
    const uint64_t tiles = TileCount(r);
    if (uint64_t(r.firstTileEntry) + tiles > r.entryCount) {
        Problem(name + ": " + std::to_string(r.entryCount) + " index entries for " + std::to_string(tiles) +
                " tiles from entry " + std::to_string(r.firstTileEntry));
        m_layoutKnown = false;
        return false;
    }
    return true;
}

// Where the level's index table and shared prefix lie, and the prefix's length, against the
// writer's layout.
void Verification::IndexPlacement(const ZoomLevelRecord& r, const std::string& name) {
    const uint64_t tiles = TileCount(r);
    if (r.firstTileEntry != kFirstTileEntry) Note(name + ": first tile entry is " + std::to_string(r.firstTileEntry) + ", not 16");
    if (r.entryCount != tiles + r.firstTileEntry)
        Note(name + ": " + std::to_string(r.entryCount) + " index entries for " + std::to_string(tiles) + " tiles");
    if (m_layoutKnown && r.indexOffset != m_expected)
        Note(name + ": index table at " + std::to_string(r.indexOffset) + ", not " + std::to_string(m_expected));
    const uint64_t indexEnd = IndexTableRange(r).End();
    if (r.prefixOffset != indexEnd)
        Note(name + ": shared prefix at " + std::to_string(r.prefixOffset) + ", not " + std::to_string(indexEnd));
    // PNG tiles may share their first bytes or not; the writer's other formats have one rule.
    const uint32_t wantedPrefix = SharedPrefixLength(m_fileType, false);
    if (r.prefixLength != wantedPrefix && r.prefixLength != SharedPrefixLength(m_fileType, true))
        Note(name + ": shared prefix of " + std::to_string(r.prefixLength) + " bytes for " + m_info.tileFormat + " tiles" +
             (wantedPrefix ? ", not " + std::to_string(wantedPrefix) : std::string()));
}

bool Verification::Level(const ZmtLevelInfo& level, bool isFirst) {
    if (level.position >= kZoomLevelCount) return true;  // reported with the record
    const ZoomLevelRecord& r = level.record;
    const std::string name = ZoomText(level.position);
    if (!LevelGeometry(r, name)) return true;
    IndexPlacement(r, name);
    std::vector<uint8_t> index, prefix;
    if (!AppendRange(m_file, IndexTableRange(r), index)) {
        Problem(name + ": the index table lies outside the file");
        m_layoutKnown = false;
        return true;
    }
    m_end = std::max(m_end, IndexTableRange(r).End());
    // A level without entries has no entry 0 to compare.
    if (!isFirst && !index.empty()) {
        const IndexEntry preview = LoadIndexEntry(index.data());
        if (preview.offset != m_info.previewOffset || preview.length != m_info.previewLength)
            Note(name + ": index entry 0 does not describe the preview");
    }
    const uint32_t reserved = std::min(r.firstTileEntry, kFirstTileEntry);
    if (reserved > 1 && !AllZero(index.data() + kIndexEntrySize, (reserved - 1) * kIndexEntrySize))
        Note(name + ": reserved index entries 1 to 15 are not zero");
    if (!AppendRange(m_file, SharedPrefixRange(r), prefix)) {
        Problem(name + ": the shared prefix lies outside the file");
        m_layoutKnown = false;
        return true;
    }
    m_end = std::max(m_end, SharedPrefixRange(r).End());
    return Tiles(r, name, index, prefix);
}

// What a level's tiles came to, beyond the problems of single tiles.
struct Verification::TileTally {
    std::string name;  // the level's
    int problems = 0;
    uint64_t position = 0;  // where the writer puts the next tile's body
    uint64_t misplaced = 0, otherFormat = 0, cut = 0, otherDepth = 0;
    uint32_t levelBpp = 0;
    std::vector<uint64_t> bodyStarts;
};

bool Verification::Tiles(const ZoomLevelRecord& r, const std::string& name, const std::vector<uint8_t>& index,
                         const std::vector<uint8_t>& prefix) {
    TileTally tally;
    tally.name = name;
    tally.position = SharedPrefixRange(r).End();
    for (uint64_t k = 0; k < TileCount(r); ++k) {
        if (m_shouldStop && m_shouldStop()) {
            Problem("verification interrupted");
            return false;
        }
        const IndexEntry e = LoadIndexEntry(index.data() + (TileEntryOffset(r, k) - r.indexOffset));
        if (e.offset != tally.position) ++tally.misplaced;
        tally.position = EntryRange(e).End();
        tally.bodyStarts.push_back(e.offset);
        std::vector<uint8_t> bytes = prefix;
        const bool inside = AppendRange(m_file, EntryRange(e), bytes);
        if (inside) m_end = std::max(m_end, tally.position);
        Tile(r, k, inside ? &bytes : nullptr, tally);
    }
    std::sort(tally.bodyStarts.begin(), tally.bodyStarts.end());
    const uint64_t shared = uint64_t(tally.bodyStarts.end() - std::unique(tally.bodyStarts.begin(), tally.bodyStarts.end()));
    if (tally.problems > kTileProblemsPerLevel)
        Problem(name + ": and " + std::to_string(tally.problems - kTileProblemsPerLevel) + " more tile problems");
    if (tally.misplaced) Note(name + ": " + std::to_string(tally.misplaced) + " tiles are not stored one after the other");
    if (shared) Note(name + ": " + std::to_string(shared) + " tiles share their stored bytes with another tile");
    if (tally.otherFormat) Note(name + ": " + std::to_string(tally.otherFormat) + " tiles are not " + m_info.tileFormat);
    if (tally.cut)
        Note(name + ": " + std::to_string(tally.cut) + " tiles are not " + std::to_string(r.tileWidth) + " x " +
             std::to_string(r.tileHeight) + " pixels");
    if (tally.otherDepth) Note(name + ": " + std::to_string(tally.otherDepth) + " tiles differ in bits per pixel from the first");
    m_expected = tally.position;
    return true;
}

// Tile k of the level, from its bytes (null when they lie outside the file).
void Verification::Tile(const ZoomLevelRecord& r, uint64_t k, const std::vector<uint8_t>* bytes, TileTally& tally) {
    const uint64_t row = k / r.tilesAcross, column = k % r.tilesAcross;
    const std::string where = tally.name + ": tile row " + std::to_string(row) + " column " + std::to_string(column) + ": ";
    auto tileProblem = [&](const std::string& text) {
        if (tally.problems++ < kTileProblemsPerLevel) Problem(where + text);
    };
    if (!bytes) return tileProblem("lies outside the file");
    CxImage picture;
    int type = ImageTypeUnknown;
    if (!DecodeBytes(*bytes, picture, type)) return tileProblem(type == ImageTypeUnknown ? "is no known picture" : "does not decode");
    ++m_info.tilesDecoded;
    if (type != m_fileType) ++tally.otherFormat;
    // A tile must cover its part of the level picture; edge tiles may stop at its edge.
    const uint64_t width = m_size.width, height = m_size.height;
    const uint64_t needWidth = width ? std::min<uint64_t>(r.tileWidth, width - std::min(width, column * r.tileWidth)) : r.tileWidth;
    const uint64_t needHeight = height ? std::min<uint64_t>(r.tileHeight, height - std::min(height, row * r.tileHeight))
                                       : r.tileHeight;
    if (picture.GetWidth() < needWidth || picture.GetHeight() < needHeight)
        tileProblem("is " + std::to_string(picture.GetWidth()) + " x " + std::to_string(picture.GetHeight()) +
                    " pixels, too small for its " + std::to_string(needWidth) + " x " + std::to_string(needHeight));
    else if (picture.GetWidth() != r.tileWidth || picture.GetHeight() != r.tileHeight)
        ++tally.cut;
    // Indexed tiles of any depth paste into one picture; indexed and true colour do not.
    const uint32_t bpp = picture.GetBpp();
    if (tally.levelBpp && (bpp > 8) != (tally.levelBpp > 8))
        tileProblem("has " + std::to_string(bpp) + " bits per pixel, the level's first tile " +
                    std::to_string(tally.levelBpp));
    else if (tally.levelBpp && bpp != tally.levelBpp)
        ++tally.otherDepth;
    if (!tally.levelBpp) tally.levelBpp = bpp;
}

void Verification::Trailing() {
    if (m_layoutKnown && m_end < m_file.Size())
        Note(std::to_string(m_file.Size() - m_end) + " bytes follow the last stored part");
}

}  // namespace

bool DescribeZmtFile(const std::string& path, ZmtFileInfo& info, std::string& error) {
    info = ZmtFileInfo{};
    info.path = path;
    FileSource file;
    if (Status opened = file.Open(path); !opened) {
        error = "cannot open it: " + opened.Message();
        return false;
    }
    info.fileSize = file.Size();
    if (!DescribeHeader(file, info, error)) return false;
    DescribeLevels(file, info);
    // The first stored level of the table; the header's copy of it when there is no table.
    // A copy that differs is reported by verification, not repeated for every tile here.
    const ZoomLevelRecord first = info.levels.front().record;
    DescribePreview(file, first, info);
    DescribeFirstTile(file, first, info);
    return true;
}

void VerifyZmtFile(ZmtFileInfo& info, bool (*shouldStop)()) {
    info.verified = true;
    FileSource file;
    if (!file.Open(info.path)) {
        info.problems.push_back("cannot open the file");
        return;
    }
    Verification verification(info, file, shouldStop);
    verification.HeaderAndRecords();
    verification.Preview();
    for (const ZmtLevelInfo& level : info.levels)
        if (!verification.Level(level, &level == &info.levels.front())) return;
    verification.Trailing();
}
