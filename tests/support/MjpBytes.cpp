/*
 * Writes a mosaic in one pass: the header, then the records, whose offsets are worked out ahead
 * from the piece sizes, then the pieces in the same order.
 */
#include "support/MjpBytes.h"

#include "support/Ozf2Bytes.h"

namespace mjpbytes {

using ozf2bytes::Put32;

std::vector<uint8_t> BuildMjp(uint32_t width, uint32_t height, const std::vector<Piece>& pieces, uint32_t dataBase) {
    std::vector<uint8_t> file;
    Put32(file, 0x12345678);
    Put32(file, 0);
    Put32(file, dataBase);
    Put32(file, 0);
    Put32(file, width);
    Put32(file, height);
    Put32(file, uint32_t(pieces.size()));
    // The first piece follows the 28-byte header and 24 bytes a record, at 76 for two pieces.
    uint32_t offset = uint32_t(28 + 24 * pieces.size());
    for (const Piece& p : pieces) {
        Put32(file, p.x);
        Put32(file, p.y);
        Put32(file, 0);
        Put32(file, 0);
        // Stored relative to the data base.
        Put32(file, offset - dataBase);
        Put32(file, uint32_t(p.bytes.size()));
        offset += uint32_t(p.bytes.size());
    }
    for (const Piece& p : pieces) file.insert(file.end(), p.bytes.begin(), p.bytes.end());
    return file;
}

}  // namespace mjpbytes
