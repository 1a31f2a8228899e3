/*
 * Reads the structure of a tile map file and checks it against the layout its writer makes.
 * DescribeZmtFile comes first and fills a ZmtFileInfo from the header, the level table and the
 * index tables; VerifyZmtFile then works from that record, opens the file again and decodes the
 * tiles, sorting what it finds into problems and notes. Both read through FileBytes, so a damaged
 * offset or length ends as a line in the result and not as a read beyond the file. A tile becomes
 * a picture only when its level's shared prefix is put in front of its own bytes.
 */
#include "cli/ZmtInspect.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "imagekit/CxImage.h"
#include "tilemap/TileMapLayout.h"
#include "imagekit/NativeFile.h"
#include "imagekit/PictureFormats.h"
#include "imagekit/PictureTypes.h"
#include "tilemap/ZoomList.h"

using namespace zmt2;

namespace {

// Random access to a file with every read checked against its size.
class FileBytes {
public:
    // A file whose length cannot be had is closed again at once, so IsOpen also tells that m_size
    // is valid.
    explicit FileBytes(const std::string& path) : m_file(OpenFile(path, "rb")) {
        const int64_t size = m_file ? RegularFileLength(m_file) : -1;
        if (size >= 0) m_size = uint64_t(size);
        else Close();
    }
    ~FileBytes() { Close(); }
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;

    bool IsOpen() const { return m_file != nullptr; }
    uint64_t Size() const { return m_size; }
    // Subtracts instead of adding, so a huge offset plus length cannot wrap round: with a size of
    // 100, offset 90 and length 20 fail because 20 is more than the 10 left. An empty range at the
    // very end is accepted.
    bool Contains(uint64_t offset, uint64_t length) const { return offset <= m_size && length <= m_size - offset; }

    // Appends length bytes from offset to out; false when they are not all in the file.
    bool Read(uint64_t offset, uint64_t length, std::vector<uint8_t>& out) const {
        // The range is checked before the buffer grows, so a damaged length cannot ask for more
        // memory than the file has bytes. A length of 0 inside the file succeeds and adds nothing,
        // which is how a level without a shared prefix passes.
        if (!IsOpen() || !Contains(offset, length)) return false;
        const size_t start = out.size();
        out.resize(start + size_t(length));
        // Seeks each time, so reads may come in any order, but the file position is shared and one
        // object must not be read from two threads at once. A failed read cuts out back to its
        // earlier length, leaving bytes appended before it as they were.
        if (!SeekFile(m_file, offset) || std::fread(out.data() + start, 1, size_t(length), m_file) != length) {
            out.resize(start);
            return false;
        }
        return true;
    }

private:
    void Close() {
        if (m_file) std::fclose(m_file);
        m_file = nullptr;
    }
    std::FILE* m_file = nullptr;
    uint64_t m_size = 0;
};

// The tile formats' names; "unknown" for anything no tile is written in.
std::string TypeName(int type) {
    for (int code = 0; code < kWritableFormatCount; ++code)
        if (WritableFormat(code)->type == type) return std::string(WritableFormat(code)->name);
    return "unknown";
}

int TypeOfName(const std::string& name) {
    const PictureFormat* format = WritableFormat(WritableFormatCode(name));
    return format ? format->type : ImageTypeUnknown;
}

// Sniffs and decodes a picture held in memory; the type found goes to type.
bool DecodeBytes(const std::vector<uint8_t>& bytes, CxImage& picture, int& type) {
    // The type is set before decoding is tried, so after a false result the caller can still tell
    // an unrecognised picture from one that is recognised but does not decode.
    type = SniffImageType(bytes.data(), bytes.size());
    if (type == ImageTypeUnknown) return false;
    return picture.Decode(bytes.data(), bytes.size(), type) && picture.IsValid();
}

// The position is an index into the zoom list, whose entries are hundredths of a percent: 5000
// gives "zoom 50%". A position outside the list is named by its record number, as the list must
// not be indexed with it.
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

}  // namespace

// Returns false only when the file cannot be opened or its header is refused. Other parts that lie
// outside the file are listed in info.missing and the rest is still described, so a true result
// does not mean the file is whole.
bool DescribeZmtFile(const std::string& path, ZmtFileInfo& info, std::string& error) {
    info = ZmtFileInfo{};
    info.path = path;
    FileBytes file(path);
    if (!file.IsOpen()) {
        error = std::string("cannot open it: ") + std::strerror(errno ? errno : ENOENT);
        return false;
    }
    info.fileSize = file.Size();
    // A shorter file leaves the rest of the header zero, as the reader has it.
    std::vector<uint8_t> raw;
    file.Read(0, std::min<uint64_t>(kHeaderSize, file.Size()), raw);
    uint8_t headerBytes[kHeaderSize] = {};
    std::copy(raw.begin(), raw.end(), headerBytes);
    if (Status checked = LoadCheckedHeader(headerBytes, info.header); !checked) {
        error = checked.Message();
        return false;
    }
    const TileMapHeader& h = info.header;
    if (h.version > 256) {
        info.pictureWidth = h.pictureWidth;
        info.pictureHeight = h.pictureHeight;
    } else {
        // Without a stored picture size the tile grid gives the nearest figure, which counts edge
        // tiles in full: 4 tiles of 256 give 1024 even if the picture was 1000 wide.
        info.pictureWidth = uint32_t(uint64_t(h.level0.tilesAcross) * h.level0.tileWidth);
        info.pictureHeight = uint32_t(uint64_t(h.level0.tilesDown) * h.level0.tileHeight);
    }

    // Without its level table a file still reads: readers take the header's copy of the first level.
    std::vector<uint8_t> table;
    if (file.Read(kLevelTableOffset, kLevelTableSize, table)) {
        for (uint32_t i = 0; i < kLevelCount; ++i) {
            ZoomLevelRecord r = ZoomLevelRecord::Load(table.data() + i * kLevelRecordSize);
            // Records with zoom 0 are skipped, so a level's place in the list can differ from its
            // place in the table. The table index is kept as its position because the zoom list is
            // indexed by it.
            if (r.zoom != 0) info.levels.push_back(ZmtLevelInfo{int(i), r, 0});
        }
    }
    // From here on the list has at least one entry, which the use of front() below depends on. The
    // header's copy carries no zoom, so the first entry of the zoom list is filled in.
    if (info.levels.empty()) {  // no level table, or none of its records in use
        ZoomLevelRecord r = h.level0;
        r.zoom = kZoomList[0];
        info.levels.push_back(ZmtLevelInfo{0, r, 0});
    }
    for (ZmtLevelInfo& level : info.levels) {
        const ZoomLevelRecord& r = level.record;
        const std::string name = ZoomText(level.position) + ": ";
        std::vector<uint8_t> index;
        // The count is widened to 64 bits before the multiplication, so a damaged entryCount
        // cannot wrap to a small size that passes the range check. A level without a readable
        // index keeps 0 bytes.
        if (!file.Read(r.indexOffset, uint64_t(r.entryCount) * kIndexEntrySize, index)) {
            info.missing.push_back(name + "the index table lies outside the file");
            continue;
        }
        if (!file.Contains(r.prefixOffset, r.prefixLength))
            info.missing.push_back(name + "the shared prefix lies outside the file");
        // Adds up the lengths the index states, starting with the index and the prefix. Bytes that
        // two index entries share are therefore counted twice.
        level.bytes = index.size() + r.prefixLength;
        const uint64_t tiles = uint64_t(r.tilesAcross) * r.tilesDown;
        uint64_t outside = 0;
        // Stops at entryCount as well as at the tile count, because the buffer holds only that
        // many entries. With 20 entries and tiles from entry 16, 4 tiles are looked at even if the
        // grid has 12.
        for (uint64_t k = 0; k < tiles && r.firstTileEntry + k < r.entryCount; ++k) {
            const IndexEntry e = LoadIndexEntry(index.data() + (r.firstTileEntry + k) * kIndexEntrySize);
            level.bytes += e.length;
            if (!file.Contains(e.offset, e.length)) ++outside;
        }
        if (outside) info.missing.push_back(name + std::to_string(outside) + " tiles lie outside the file");
    }

    // The first stored level of the table; the header's copy of it when there is no table.
    // A copy that differs is reported by verification, not repeated for every tile here.
    const ZoomLevelRecord& first = info.levels.front().record;
    std::vector<uint8_t> entry;
    // Entry 0 of a level's index table describes the preview, and tiles begin at firstTileEntry.
    if (file.Read(first.indexOffset, kIndexEntrySize, entry)) {
        const IndexEntry preview = LoadIndexEntry(entry.data());
        info.previewOffset = preview.offset;
        info.previewLength = preview.length;
        if (!file.Contains(preview.offset, preview.length)) info.missing.push_back("the preview lies outside the file");
        std::vector<uint8_t> bytes;
        CxImage picture;
        int type = ImageTypeUnknown;
        // A length of 0 means there is no preview. One that does not decode just leaves the size
        // unset here; VerifyZmtFile reports it.
        if (preview.length > 0 && file.Read(preview.offset, preview.length, bytes) &&
            DecodeBytes(bytes, picture, type)) {
            info.previewWidth = picture.GetWidth();
            info.previewHeight = picture.GetHeight();
        }
    }

    info.tileFormat = TypeName(ImageTypeUnknown);
    // Read appends, so without this the preview's entry would stay in front and be loaded as the
    // first tile's.
    entry.clear();
    const uint64_t firstEntryAt = first.indexOffset + uint64_t(first.firstTileEntry) * kIndexEntrySize;
    if (uint64_t(first.tilesAcross) * first.tilesDown > 0 && first.firstTileEntry < first.entryCount &&
        file.Read(firstEntryAt, kIndexEntrySize, entry)) {
        const IndexEntry tile = LoadIndexEntry(entry.data());
        std::vector<uint8_t> bytes;
        // Both reads append to the same buffer, so the prefix followed by the tile's own bytes
        // forms the complete picture. The format is named as soon as it is recognised, while the
        // bits per pixel need a successful decode.
        if (file.Read(first.prefixOffset, first.prefixLength, bytes) && file.Read(tile.offset, tile.length, bytes)) {
            int type = SniffImageType(bytes.data(), bytes.size());
            info.tileFormat = TypeName(type);
            CxImage picture;
            if (DecodeBytes(bytes, picture, type)) info.tileBpp = picture.GetBpp();
        }
    }
    return true;
}

// Needs an info that DescribeZmtFile has filled: the path, header, levels, preview place and tile
// format are taken from it, not read again. Results are added to its lists and to tilesDecoded
// without clearing them, so run it once for each description. A null shouldStop means the check
// cannot be interrupted.
void VerifyZmtFile(ZmtFileInfo& info, bool (*shouldStop)()) {
    // Problems are what a reader cannot read or would read wrongly; notes are departures
    // from the layout the writer makes that readers accept all the same.
    auto problem = [&](const std::string& text) { info.problems.push_back(text); };
    auto note = [&](const std::string& text) { info.notes.push_back(text); };
    info.verified = true;
    FileBytes file(info.path);
    if (!file.IsOpen()) {
        problem("cannot open the file");
        return;
    }
    // A file shorter than its header and level table reads as zeros beyond its end, as the
    // reader has it; the first level then comes from the header's copy.
    std::vector<uint8_t> raw;
    const bool tableThere = file.Contains(0, kHeaderSize + kLevelTableSize);
    file.Read(0, std::min<uint64_t>(file.Size(), kHeaderSize + kLevelTableSize), raw);
    // Padding to the full length keeps the fixed offsets used below within the buffer, however
    // short the file is.
    raw.resize(kHeaderSize + kLevelTableSize, 0);
    if (!tableThere)
        note("the file is shorter than its header and level table (" + std::to_string(file.Size()) +
             " bytes); readers take the first level from the header");
    const TileMapHeader& h = info.header;
    const bool sized = h.version > 256;  // old files carry no picture size
    if (h.version > kVersion) note("version " + std::to_string(h.version) + ", not 257");
    if (h.headerSize != kHeaderSize) note("header size is " + std::to_string(h.headerSize) + ", not 444");
    if (h.levelTableOffset != kLevelTableOffset)
        note("level table offset is " + std::to_string(h.levelTableOffset) + ", not 444");
    if (h.levelCount != kLevelCount) note("level count is " + std::to_string(h.levelCount) + ", not 16");
    uint32_t sum = 0;
    for (uint32_t v : h.randomValues) {
        if (v > 32767) note("random value " + std::to_string(v) + " is above 32767");
        sum += v;
    }
    if (sum != h.randomSum) note("random sum is " + std::to_string(h.randomSum) + ", not " + std::to_string(sum));
    // Two ranges are tested, bytes 96 to 99 and everything from 104 to the end of the header;
    // bytes 100 to 103 between them are left out.
    if (!AllZero(raw.data() + 96, 4) || !AllZero(raw.data() + 104, kHeaderSize - 104))
        note("reserved header bytes are not zero");
    const uint8_t* table = raw.data() + kLevelTableOffset;
    // The record starts with its 4-byte zoom, which the header's copy lacks, so the comparison
    // begins after it.
    if (tableThere && std::memcmp(raw.data() + kHeaderLevel0Offset, table + 4, kLevel0CopySize) != 0)
        problem("header bytes 12 to 47 differ from the first level record");
    // Runs only with a real table, since the padding zeros would otherwise be taken for a first
    // level that is not stored.
    for (uint32_t i = 0; i < kLevelCount && tableThere; ++i) {
        const uint8_t* record = table + i * kLevelRecordSize;
        const uint32_t zoom = GetU32(record);
        // The index test comes first so that the zoom list is read only for positions it has. A
        // record beyond the list counts as not in use, whatever its zoom, and the level loop below
        // skips it for the same reason.
        if (i >= uint32_t(kZoomLevelCount) || zoom == 0) {
            if (!AllZero(record, kLevelRecordSize)) note("level record " + std::to_string(i) + " is not in use but not zero");
            if (i == 0) problem("the first level (zoom 100%) is not stored");
        } else if (zoom != kZoomList[i]) {
            problem("level record " + std::to_string(i) + " has zoom " + std::to_string(zoom) + ", not " +
                    std::to_string(kZoomList[i]));
        }
    }

    // The preview.
    const int fileType = TypeOfName(info.tileFormat);
    if (fileType == ImageTypeUnknown) problem("the first tile is no GIF, JPEG, PNG, BMP or TIFF picture");
    if (info.previewOffset != kPreviewOffset)
        note("the preview is at " + std::to_string(info.previewOffset) + ", not 1084");
    // Kept as the offset just past the bytes in use, so a preview of 500 bytes at 1084 gives 1584.
    // Each readable index, prefix and tile can raise it, and what remains in the file after it is
    // noted at the end.
    uint64_t end = uint64_t(info.previewOffset) + info.previewLength;  // the last byte any part uses
    if (info.previewLength > 0) {
        std::vector<uint8_t> bytes;
        CxImage picture;
        int type = ImageTypeUnknown;
        if (!file.Read(info.previewOffset, info.previewLength, bytes)) problem("the preview lies outside the file");
        else if (!DecodeBytes(bytes, picture, type)) problem("the preview does not decode");
        else if (type != fileType) note("the preview is " + TypeName(type) + ", the tiles " + info.tileFormat);
    }

    // The levels. The writer stores each right after the one before; readers go by the offsets.
    uint64_t expected = uint64_t(kPreviewOffset) + info.previewLength;
    // Turns false once a level cannot be followed to its end. The place of the next level and the
    // end of the last part are then unknown, so the notes that rest on them are held back.
    bool layoutKnown = true;
    // A width or height of 0 stands for an unknown picture size. It switches off the tile count
    // check, and tiles are then expected in full size.
    uint64_t width = sized ? h.pictureWidth : 0, height = sized ? h.pictureHeight : 0;
    uint32_t previousZoom = 0;
    const ZoomLevelRecord* first = info.levels.empty() ? nullptr : &info.levels.front().record;
    for (ZmtLevelInfo& level : info.levels) {
        if (level.position >= kZoomLevelCount) continue;  // reported with the record above
        const ZoomLevelRecord& r = level.record;
        const std::string name = ZoomText(level.position);
        auto levelProblem = [&](const std::string& text) { problem(name + ": " + text); };
        auto levelNote = [&](const std::string& text) { note(name + ": " + text); };
        if (previousZoom != 0) {
            // Each level is scaled from the stored level before it, rounding down: 1001 pixels at
            // zoom 10000 become 500 at 5000. If either side would fall to 0, both keep their
            // earlier value. This comes ahead of the checks that skip a level, so the next one
            // still scales from the right zoom.
            const uint64_t w = width * r.zoom / previousZoom, hgt = height * r.zoom / previousZoom;
            if (w != 0 && hgt != 0) width = w, height = hgt;
        }
        previousZoom = r.zoom;
        if (r.tileWidth == 0 || r.tileHeight == 0) {
            levelProblem("tile size is 0");
            layoutKnown = false;
            continue;
        }
        if (first && (r.tileWidth != first->tileWidth || r.tileHeight != first->tileHeight))
            levelNote("tile size differs from the first level's");
        if (width > 0 && height > 0) {
            // Division rounded up: 1000 pixels in tiles of 256 give 999 / 256 + 1 = 4. The sides
            // are above 0 here, so the subtraction cannot wrap.
            const uint64_t across = (width - 1) / r.tileWidth + 1, down = (height - 1) / r.tileHeight + 1;
            if (r.tilesAcross != across || r.tilesDown != down)
                levelProblem(std::to_string(r.tilesAcross) + " x " + std::to_string(r.tilesDown) + " tiles for " +
                             std::to_string(width) + " x " + std::to_string(height) + " pixels, expected " +
                             std::to_string(across) + " x " + std::to_string(down));
        }
        const uint64_t tiles = uint64_t(r.tilesAcross) * r.tilesDown;
        // Later steps read entries up to firstTileEntry + tiles - 1 from the index buffer, so a
        // shorter table ends the level here. For example, 12 tiles from entry 16 need 28 entries.
        if (uint64_t(r.firstTileEntry) + tiles > r.entryCount) {
            levelProblem(std::to_string(r.entryCount) + " index entries for " + std::to_string(tiles) +
                         " tiles from entry " + std::to_string(r.firstTileEntry));
            layoutKnown = false;
            continue;
        }
        if (r.firstTileEntry != kFirstTileEntry) levelNote("first tile entry is " + std::to_string(r.firstTileEntry) + ", not 16");
        if (r.entryCount != tiles + r.firstTileEntry)
            levelNote(std::to_string(r.entryCount) + " index entries for " + std::to_string(tiles) + " tiles");
        if (layoutKnown && r.indexOffset != expected)
            levelNote("index table at " + std::to_string(r.indexOffset) + ", not " + std::to_string(expected));
        const uint64_t indexEnd = r.indexOffset + uint64_t(r.entryCount) * kIndexEntrySize;
        if (r.prefixOffset != indexEnd)
            levelNote("shared prefix at " + std::to_string(r.prefixOffset) + ", not " + std::to_string(indexEnd));
        // Set only for GIF, where one length is usual, so that the note can name it. PNG allows
        // two lengths, and for the others any prefix is unusual.
        uint32_t wantedPrefix = 0;
        bool prefixUsual = true;
        switch (fileType) {
            case ImageTypeGif: prefixUsual = r.prefixLength == kGifPrefixLength; wantedPrefix = kGifPrefixLength; break;
            case ImageTypePng: prefixUsual = r.prefixLength == 0 || r.prefixLength == kPngPrefixLength; break;
            default: prefixUsual = r.prefixLength == 0; break;
        }
        if (!prefixUsual)
            levelNote("shared prefix of " + std::to_string(r.prefixLength) + " bytes for " + info.tileFormat + " tiles" +
                      (wantedPrefix ? ", not " + std::to_string(wantedPrefix) : std::string()));

        std::vector<uint8_t> index, prefix;
        if (!file.Read(r.indexOffset, uint64_t(r.entryCount) * kIndexEntrySize, index)) {
            levelProblem("the index table lies outside the file");
            layoutKnown = false;
            continue;
        }
        end = std::max(end, indexEnd);
        // The first level's entry 0 is where the preview's place was taken from, so comparing it
        // with itself would tell nothing.
        if (&r != first) {
            const IndexEntry preview = LoadIndexEntry(index.data());
            if (preview.offset != info.previewOffset || preview.length != info.previewLength)
                levelNote("index entry 0 does not describe the preview");
        }
        // Entry 0 is the preview's, so the check starts at entry 1 and covers 15 entries when
        // tiles begin at 16. If tiles begin earlier, say at 4, only entries 1 to 3 are tested, as
        // the later ones belong to tiles.
        const uint32_t reserved = std::min(r.firstTileEntry, kFirstTileEntry);
        if (reserved > 1 && !AllZero(index.data() + kIndexEntrySize, (reserved - 1) * kIndexEntrySize))
            levelNote("reserved index entries 1 to 15 are not zero");
        if (!file.Read(r.prefixOffset, r.prefixLength, prefix)) {
            levelProblem("the shared prefix lies outside the file");
            layoutKnown = false;
            continue;
        }
        end = std::max<uint64_t>(end, uint64_t(r.prefixOffset) + r.prefixLength);

        // Where the next tile should start if tiles follow the prefix without gaps. It moves on
        // from each tile's real place, so a single gap counts as one misplaced tile and not as one
        // for every tile after it.
        uint64_t position = uint64_t(r.prefixOffset) + r.prefixLength;
        int tileProblems = 0;
        uint64_t misplaced = 0, shared = 0, otherFormat = 0, cut = 0, otherDepth = 0;
        uint32_t levelBpp = 0;
        std::vector<uint64_t> bodyStarts;
        for (uint64_t k = 0; k < tiles; ++k) {
            // Asked before each tile, as decoding is the slow part. On a stop the counts gathered
            // for this level are dropped, and the problem added here is what marks the check as
            // partial, since info.verified is already true.
            if (shouldStop && shouldStop()) {
                problem("verification interrupted");
                return;
            }
            const IndexEntry e = LoadIndexEntry(index.data() + (r.firstTileEntry + k) * kIndexEntrySize);
            if (e.offset != position) ++misplaced;
            position = uint64_t(e.offset) + e.length;
            bodyStarts.push_back(e.offset);
            const uint64_t row = k / r.tilesAcross, column = k % r.tilesAcross;
            const std::string where = "tile row " + std::to_string(row) + " column " + std::to_string(column) + ": ";
            auto tileProblem = [&](const std::string& text) {
                // Counting goes on past the limit so that the rest can be summed up after the
                // loop: 11 problems give 8 lines and "and 3 more tile problems".
                if (tileProblems++ < kTileProblemsPerLevel) levelProblem(where + text);
            };
            std::vector<uint8_t> bytes = prefix;
            if (!file.Read(e.offset, e.length, bytes)) {
                tileProblem("lies outside the file");
                continue;
            }
            end = std::max(end, position);
            CxImage picture;
            int type = ImageTypeUnknown;
            if (!DecodeBytes(bytes, picture, type)) {
                tileProblem(type == ImageTypeUnknown ? "is no known picture" : "does not decode");
                continue;
            }
            ++info.tilesDecoded;
            if (type != fileType) ++otherFormat;
            // A tile must cover its part of the level picture; edge tiles may stop at its edge.
            const uint64_t needWidth = width ? std::min<uint64_t>(r.tileWidth, width - std::min(width, column * r.tileWidth))
                                             : r.tileWidth;
            const uint64_t needHeight = height ? std::min<uint64_t>(r.tileHeight, height - std::min(height, row * r.tileHeight))
                                               : r.tileHeight;
            if (picture.GetWidth() < needWidth || picture.GetHeight() < needHeight)
                tileProblem("is " + std::to_string(picture.GetWidth()) + " x " + std::to_string(picture.GetHeight()) +
                            " pixels, too small for its " + std::to_string(needWidth) + " x " +
                            std::to_string(needHeight));
            else if (picture.GetWidth() != r.tileWidth || picture.GetHeight() != r.tileHeight)
                ++cut;
            // Indexed tiles of any depth paste into one picture; indexed and true colour do not.
            const uint32_t bpp = picture.GetBpp();
            // The first tile that decodes sets the depth for its level. After 8 bits, a tile of 24
            // is a problem, while one of 4 only adds to the count for a note.
            if (levelBpp && (bpp > 8) != (levelBpp > 8))
                tileProblem("has " + std::to_string(bpp) + " bits per pixel, the level's first tile " +
                            std::to_string(levelBpp));
            else if (levelBpp && bpp != levelBpp)
                ++otherDepth;
            if (!levelBpp) levelBpp = bpp;
        }
        // Sorting brings equal offsets together so that unique can drop the repeats. Offsets 10,
        // 10, 10 and 20 leave two distinct ones, so 2 tiles are counted as shared. Tiles that
        // could not be read are included.
        std::sort(bodyStarts.begin(), bodyStarts.end());
        shared = uint64_t(bodyStarts.size() - size_t(std::unique(bodyStarts.begin(), bodyStarts.end()) - bodyStarts.begin()));
        if (tileProblems > kTileProblemsPerLevel)
            levelProblem("and " + std::to_string(tileProblems - kTileProblemsPerLevel) + " more tile problems");
        if (misplaced) levelNote(std::to_string(misplaced) + " tiles are not stored one after the other");
        if (shared) levelNote(std::to_string(shared) + " tiles share their stored bytes with another tile");
        if (otherFormat) levelNote(std::to_string(otherFormat) + " tiles are not " + info.tileFormat);
        if (cut) levelNote(std::to_string(cut) + " tiles are not " + std::to_string(r.tileWidth) + " x " +
                           std::to_string(r.tileHeight) + " pixels");
        if (otherDepth) levelNote(std::to_string(otherDepth) + " tiles differ in bits per pixel from the first");
        // The next level's index table should start right behind this level's last tile.
        expected = position;
    }
    if (layoutKnown && end < file.Size()) note(std::to_string(file.Size() - end) + " bytes follow the last stored part");
}
