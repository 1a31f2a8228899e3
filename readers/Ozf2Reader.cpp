#include "readers/Ozf2Reader.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include <zlib.h>

#include "imagekit/ByteSource.h"
#include "imagekit/PixelBudget.h"
#include "readers/OzfVariants.h"

namespace {

constexpr uint64_t kLevelPaletteOffset = 12;
constexpr uint64_t kLevelTileTableOffset = 12 + 256 * 4;
constexpr size_t kTileReadPiece = size_t(16) << 10;

uint32_t LittleEndian32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

int16_t LittleEndian16(const uint8_t* p) { return int16_t(uint16_t(p[0] | p[1] << 8)); }

bool ReadBytes(ByteSource& file, uint64_t at, void* out, size_t length) { return file.ReadAt(at, out, length) == length; }

// The key of an OZFx3 map's fields; an OZF2 map's are plain.
struct FieldKey {
    bool encrypted = false;
    uint8_t key = 0;

    void Decrypt(uint8_t* field, size_t length) const {
        if (encrypted) OzfxDecrypt(field, length, key);
    }
    uint32_t Word(uint8_t* p) const {
        Decrypt(p, 4);
        return LittleEndian32(p);
    }
};

// The first level as the file describes it, every part checked to lie inside the file.
struct Ozf2Level {
    uint8_t header[kLevelTileTableOffset] = {};  // size, grid and palette
    uint32_t declaredWidth = 0;  // the map's size, the level header's first 8 bytes
    uint32_t declaredHeight = 0;
    int tilesAcross = 0;
    int tilesDown = 0;
    std::vector<uint8_t> tileTable;  // tilesAcross * tilesDown + 1 offsets
};

enum class LevelResult { Ok, Empty, Bad, Unread };

LevelResult FindFirstLevel(ByteSource& file, const FieldKey& key, Ozf2Level& level) {
    const uint64_t size = file.Size();
    if (size < 4) return LevelResult::Bad;
    uint8_t word[4];
    if (!ReadBytes(file, size - 4, word, 4)) return LevelResult::Unread;
    const uint64_t table = key.Word(word);
    if (table + 4 > size) return LevelResult::Bad;
    if (!ReadBytes(file, table, word, 4)) return LevelResult::Unread;
    const uint64_t header = key.Word(word);
    if (header + kLevelTileTableOffset > size) return LevelResult::Bad;
    if (!ReadBytes(file, header, level.header, sizeof level.header)) return LevelResult::Unread;
    // Width, height, tiles across, tiles down, palette: each a field of its own.
    for (auto [at, length] : {std::pair{0, 4}, {4, 4}, {8, 2}, {10, 2}, {12, 1024}}) key.Decrypt(level.header + at, length);
    level.declaredWidth = LittleEndian32(level.header);
    level.declaredHeight = LittleEndian32(level.header + 4);
    level.tilesAcross = LittleEndian16(level.header + 8);
    level.tilesDown = LittleEndian16(level.header + 10);
    if (level.tilesAcross < 0 || level.tilesDown < 0) return LevelResult::Bad;
    if (level.tilesAcross == 0 || level.tilesDown == 0) return LevelResult::Empty;

    const uint64_t tiles = uint64_t(level.tilesAcross) * uint64_t(level.tilesDown);
    if (header + kLevelTileTableOffset + 4 * (tiles + 1) > size) return LevelResult::Bad;
    // Four bytes a tile of 4096 pixels, and no more than the file holds.
    if (!file.ReadExactly(header + kLevelTileTableOffset, level.tileTable, size_t(4 * (tiles + 1))))
        return LevelResult::Unread;
    for (uint64_t k = 0; k <= tiles; ++k) key.Decrypt(level.tileTable.data() + 4 * k, 4);
    // Every tile must lie inside the file, its end not before its start.
    uint32_t previous = LittleEndian32(level.tileTable.data());
    for (uint64_t k = 1; k <= tiles; ++k) {
        const uint32_t next = LittleEndian32(level.tileTable.data() + 4 * k);
        if (next < previous || next > size) return LevelResult::Bad;
        previous = next;
    }
    return LevelResult::Ok;
}

// Why a read of the file stopped short: the system's reason, a file shortened meanwhile, or
// the memory for the tile table.
Status ReadFailure(const ByteSource& file) { return file.Failure().ok() ? Status(Reason::NoMemory) : file.Failure(); }

// The map's own size where it lies within its grid: writers may add tile rows or columns past
// the map, and the map's calibration is for its own size.
bool DeclaredSizeFits(uint32_t declared, uint32_t tiles) {
    return declared > 0 && declared <= uint64_t(tiles) * kOzf2TileSide;
}

// One tile's zlib stream read from the file a piece at a time and inflated into its 4096
// pixels; one stream for every tile of a read.
class TileInflater {
public:
    TileInflater() { m_ready = inflateInit(&m_stream) == Z_OK; }
    ~TileInflater() {
        if (m_ready) inflateEnd(&m_stream);
    }
    TileInflater(const TileInflater&) = delete;
    TileInflater& operator=(const TileInflater&) = delete;

    // False when [start, end) of the file is no stream of exactly 4096 bytes, or could not be
    // read (the file's Failure() then says why). An OZFx3 tile's first bytes are decrypted.
    bool Inflate(ByteSource& file, uint64_t start, uint64_t end, const FieldKey& key) {
        if (!m_ready || inflateReset(&m_stream) != Z_OK) return false;
        m_stream.next_out = m_pixels.data();
        m_stream.avail_out = uInt(m_pixels.size());
        m_stream.avail_in = 0;
        uint64_t at = start;
        for (;;) {
            if (m_stream.avail_in == 0) {
                if (at >= end) return false;  // the stream goes on past its tile
                const size_t n = size_t(std::min<uint64_t>(m_input.size(), end - at));
                if (file.ReadAt(at, m_input.data(), n) != n) return false;
                if (at == start) key.Decrypt(m_input.data(), std::min(n, kOzfxTileHeadBytes));
                at += n;
                m_stream.next_in = m_input.data();
                m_stream.avail_in = uInt(n);
            }
            const int result = inflate(&m_stream, Z_NO_FLUSH);
            if (result == Z_STREAM_END) return m_stream.total_out == uLong(kOzf2TileBytes);
            if (result != Z_OK) return false;  // damaged, or more than a tile of pixels
        }
    }
    const uint8_t* Pixels() const { return m_pixels.data(); }

private:
    z_stream m_stream{};
    bool m_ready = false;
    std::array<uint8_t, kOzf2TileBytes> m_pixels{};
    std::array<uint8_t, kTileReadPiece> m_input{};
};

// An OZFx3 map's key, found by its picture header; OZF2 maps, and maps whose first bytes say
// nothing (the reader needs only the tables), are read as they are.
Status FindFieldKey(ByteSource& file, FieldKey& key) {
    const OzfStart start = ReadOzfStart(file);
    if (start.variant == OzfVariant::Ozf4) return Status(Reason::NotAnOzf2, "OZF4 maps are not supported");
    if (start.variant != OzfVariant::Ozfx3) return Status();
    uint8_t header[kOzfPictureHeaderBytes] = {};
    const bool read = ReadBytes(file, start.pictureHeader, header, sizeof header);
    if (!read && !file.Failure().ok()) return file.Failure();
    if (!read || !FindOzfxKey(header, key.key)) return Status(Reason::NotAnOzf2, "the map cannot be decrypted");
    key.encrypted = true;
    return Status();
}

}  // namespace

OzfVariant OzfMapVariant(const std::string& fileName) {
    FileSource file;
    if (!file.Open(fileName)) return OzfVariant::None;
    return ReadOzfStart(file).variant;
}

Status LoadOzf2(CxImage& target, const std::string& fileName, ReaderWarnings* warnings) {
    FileSource file;
    if (Status opened = file.Open(fileName); !opened) return opened;
    if (file.Size() == 0) return Status(Reason::EmptyFile);

    FieldKey key;
    if (Status variant = FindFieldKey(file, key); !variant) return variant;
    Ozf2Level level;
    LevelResult found = LevelResult::Bad;
    try {
        found = FindFirstLevel(file, key, level);
    } catch (const std::bad_alloc&) {
        return Status(Reason::NoMemory);
    }
    switch (found) {
        case LevelResult::Unread: return ReadFailure(file);
        case LevelResult::Bad: return Status(Reason::NotAnOzf2, "its tables do not fit in the file");
        case LevelResult::Empty:  // no picture can be made
            target.Destroy();
            return Status(Reason::NotAnOzf2, "the map has no tiles");
        case LevelResult::Ok: break;
    }

    const uint32_t across = uint32_t(level.tilesAcross);
    const uint32_t down = uint32_t(level.tilesDown);
    uint32_t width = across * kOzf2TileSide, height = down * kOzf2TileSide;
    if (DeclaredSizeFits(level.declaredWidth, across) && DeclaredSizeFits(level.declaredHeight, down)) {
        width = level.declaredWidth;
        height = level.declaredHeight;
    } else if (warnings) {
        warnings->push_back("the map declares " + std::to_string(level.declaredWidth) + " x " +
                            std::to_string(level.declaredHeight) + " pixels, which does not fit its grid of " +
                            std::to_string(across) + " x " + std::to_string(down) + " tiles; the whole grid is read");
    }
    if (Status budget = CheckPixelBudget(width, height); !budget) return budget;

    auto inflater = std::make_unique<TileInflater>();
    auto inflateTile = [&](size_t k) {
        const uint32_t start = LittleEndian32(level.tileTable.data() + 4 * k);
        const uint32_t end = LittleEndian32(level.tileTable.data() + 4 * (k + 1));
        return inflater->Inflate(file, start, end, key);
    };
    // A map whose first tile does not decode gives nothing to show: refused before its picture
    // is made, so that a few bytes cannot ask for a large empty picture.
    if (!inflateTile(0)) {
        if (!file.Failure().ok()) return file.Failure();
        return Status(Reason::NotAnOzf2, "its first tile does not decode");
    }

    CxImage picture;  // pixels start at index 0, which tiles after a failed one keep
    if (Status created = picture.Create(width, height, 8); !created) return created;
    const uint8_t* palette = level.header + kLevelPaletteOffset;
    for (int i = 0; i < 256; ++i) {
        const uint32_t word = LittleEndian32(palette + 4 * i);
        picture.SetPaletteColor(uint8_t(i), uint8_t(word >> 16), uint8_t(word >> 8), uint8_t(word));
    }

    for (uint32_t i = 0; i < down; ++i) {
        for (uint32_t j = 0; j < across; ++j) {
            const size_t k = size_t(i) * across + j;
            if (k > 0 && !inflateTile(k)) {
                // A file that could not be read on is no map cut short: nothing is loaded.
                if (!file.Failure().ok()) return file.Failure();
                target.Transfer(picture);
                const std::string why = "tile " + std::to_string(k) + " does not decode; the map stops there";
                if (warnings) warnings->push_back(why);
                return Status(Reason::NotAnOzf2, why);
            }
            // The tile's first row is its bottom row; the grid is cut to the map at its right and
            // bottom edges.
            const uint32_t left = j * kOzf2TileSide;
            if (left >= width) continue;
            const uint32_t columns = std::min<uint32_t>(kOzf2TileSide, width - left);
            for (uint32_t d = 0; d < uint32_t(kOzf2TileSide); ++d) {
                const uint32_t fromTop = i * kOzf2TileSide + kOzf2TileSide - 1 - d;
                if (fromTop >= height) continue;
                std::memcpy(picture.GetBits(height - 1 - fromTop) + left, inflater->Pixels() + d * kOzf2TileSide,
                            columns);
            }
        }
    }
    target.Transfer(picture);
    return Status();
}
