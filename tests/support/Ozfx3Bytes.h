// OZFx3 maps made from OZF2 maps for the tests: the OZF2 map's fields encrypted with chosen key
// bytes and a filler of a chosen length put in after its first 14 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ozfx3bytes {

// Byte i of a field XORed with cipher byte i mod 26 plus key.
void Encrypt(uint8_t* field, size_t length, uint8_t key);

// Where the parts of the encrypted map lie, for the corruption tests.
struct Ozfx3Layout {
    size_t pictureHeader = 0;
    size_t firstTile = 0;
};

// ozf2 (a whole OZF2 map, every level) as OZFx3: k0 encrypts the first header and the version
// code and is kept at byte 0xA2, inside the filler of fillerLength bytes (0x94 at least); key
// encrypts the picture header, the trailer, the level table, every level header and tile pointer,
// and each tile's first 16 bytes.
std::vector<uint8_t> EncryptOzf2(const std::vector<uint8_t>& ozf2, uint8_t k0, uint8_t key, size_t fillerLength,
                                 Ozfx3Layout* layout = nullptr);

}  // namespace ozfx3bytes
