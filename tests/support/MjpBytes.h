// MJP mosaics made byte by byte for the tests: a header, one record a piece, the pieces' files.
#pragma once

#include <cstdint>
#include <vector>

namespace mjpbytes {

struct Piece {
    uint32_t x, y;
    std::vector<uint8_t> bytes;  // a complete picture file
};

// Header (data base at 8, size at 16 and 20, count at 24), the records, then the pieces' data.
std::vector<uint8_t> BuildMjp(uint32_t width, uint32_t height, const std::vector<Piece>& pieces, uint32_t dataBase = 0);

}  // namespace mjpbytes
