#include "readers/MjpReader.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "imagekit/ByteSource.h"
#include "imagekit/PictureTypes.h"
#include "imagekit/PixelBudget.h"

namespace {

constexpr size_t kHeaderBytes = 28;
constexpr size_t kRecordBytes = 24;

uint32_t LittleEndian32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

Status LoadMjp(CxImage& target, const std::string& fileName) {
    std::vector<uint8_t> file;
    if (Status read = ReadFileBytes(fileName, file); !read) return read;
    if (file.size() < kHeaderBytes) return Status(Reason::NotAnMjp, "the file is shorter than its header");
    const uint8_t* data = file.data();
    // Held in 64 bits so that adding a record's 32-bit offset further down cannot wrap round.
    const uint64_t dataBase = LittleEndian32(data + 8);
    const uint32_t width = LittleEndian32(data + 16);
    const uint32_t height = LittleEndian32(data + 20);
    const int32_t count = int32_t(LittleEndian32(data + 24));
    // A negative count becomes zero pieces, which then fails as a mosaic with no piece on it.
    const uint64_t pieces = count > 0 ? uint64_t(count) : 0;
    // Three pieces, for example, need 28 + 3 * 24 = 100 bytes. Passing this check is what lets
    // both loops below read records without further bounds tests.
    if (kHeaderBytes + kRecordBytes * pieces > file.size())
        return Status(Reason::NotAnMjp, "the file is shorter than its piece records");

    // A mosaic none of whose pieces lies on it would be a picture made of nothing.
    bool anyPieceOnIt = false;
    for (uint64_t i = 0; i < pieces && !anyPieceOnIt; ++i) {
        const uint8_t* record = data + kHeaderBytes + kRecordBytes * i;
        // Only the piece's first corner is tested, as unsigned numbers; a mosaic of zero width or
        // height therefore fails here too.
        anyPieceOnIt = LittleEndian32(record) < width && LittleEndian32(record + 4) < height;
    }
    if (!anyPieceOnIt) return Status(Reason::NotAnMjp, "no piece lies on the mosaic");

    CxImage mosaic;
    if (Status created = CreateWithinPixelBudget(mosaic, width, height, 24); !created) return created;
    // What no piece covers is white.
    for (uint32_t row = 0; row < height; ++row) std::memset(mosaic.GetBits(row), 0xFF, mosaic.GetEffWidth());

    CxImage piece;
    for (uint64_t i = 0; i < pieces; ++i) {
        const uint8_t* record = data + kHeaderBytes + kRecordBytes * i;
        const uint32_t x = LittleEndian32(record);
        const uint32_t y = LittleEndian32(record + 4);
        const uint64_t start = dataBase + LittleEndian32(record + 16);
        const uint64_t length = LittleEndian32(record + 20);
        // Start is compared first so that the subtraction cannot go below zero. In a file of 1000
        // bytes, a piece at 900 may be 100 long but not 101.
        if (start > file.size() || length > file.size() - start)
            return Status(Reason::NotAnMjp, "piece " + std::to_string(i + 1) + " lies outside the file");
        const int type = SniffImageType(data + start, size_t(length));
        if (Status decoded = piece.Decode(data + start, size_t(length), type); !decoded) {
            // Running out of memory or budget says nothing about the file's format, so these
            // reasons are passed on unchanged instead of becoming NotAnMjp.
            if (decoded.reason() == Reason::NoMemory || decoded.reason() == Reason::OverPixelBudget ||
                decoded.reason() == Reason::TooLargeForMemory)
                return decoded;
            return Status(Reason::NotAnMjp, "piece " + std::to_string(i + 1) + " does not decode: " + decoded.Message());
        }
        // Pasting copies bytes, so the piece must have the mosaic's depth.
        if (piece.GetBpp() != 24 && !piece.IncreaseBpp(24)) return Status(Reason::NoMemory);
        PasteImage(piece, mosaic, x, y);
    }
    target.Transfer(mosaic);
    return Status();
}
