/*
 * Turns a plain OZF2 map into an encrypted one. EncryptOzf2 first lays out all bytes with the
 * filler in place, then walks trailer, level table, level headers and tile pointers. It finds its
 * way by the plain input, since the output's fields are encrypted as it goes.
 */
#include "support/Ozfx3Bytes.h"

#include <algorithm>

#include "support/Ozf2Bytes.h"

namespace ozfx3bytes {

namespace {

constexpr uint8_t kCipher[26] = {0x2D, 0x4A, 0x43, 0xF1, 0x27, 0x9B, 0x69, 0x4F, 0x36, 0x52, 0x87, 0xEC, 0x5F,
                                 0x42, 0x53, 0x22, 0x9E, 0x8B, 0x2D, 0x83, 0x3D, 0xD2, 0x84, 0xBA, 0xD8, 0x5B};

uint32_t Get32(const std::vector<uint8_t>& in, size_t at) {
    return uint32_t(in[at]) | uint32_t(in[at + 1]) << 8 | uint32_t(in[at + 2]) << 16 | uint32_t(in[at + 3]) << 24;
}
int Get16(const std::vector<uint8_t>& in, size_t at) { return int16_t(uint16_t(in[at] | in[at + 1] << 8)); }

}  // namespace

void Encrypt(uint8_t* field, size_t length, uint8_t key) {
    // XOR undoes itself, so a second call with the same key decrypts.
    for (size_t i = 0; i < length; ++i) field[i] ^= uint8_t(kCipher[i % 26] + key);
}

std::vector<uint8_t> EncryptOzf2(const std::vector<uint8_t>& ozf2, uint8_t k0, uint8_t key, size_t fillerLength,
                                 Ozfx3Layout* layout) {
    // What is inserted behind byte 14: the filler's length byte, the filler and the version code.
    // A filler of 0x94 bytes gives 153.
    const size_t shift = 1 + fillerLength + 4;
    std::vector<uint8_t> out(ozf2.begin(), ozf2.begin() + 14);
    Encrypt(out.data(), 14, k0);
    // Set after the encryption, so these two bytes stay readable.
    out[0] = 0x80;
    out[1] = 0x77;
    out.push_back(uint8_t(fillerLength));
    for (size_t i = 0; i < fillerLength; ++i) out.push_back(uint8_t(i * 29 + 3));
    // The filler starts at 15, so its shortest length, 0x94, just reaches this byte, 162.
    out[0xA2] = k0;
    ozf2bytes::Put32(out, 0x0300);  // the version code
    Encrypt(out.data() + out.size() - 4, 4, k0);
    out.insert(out.end(), ozf2.begin() + 14, ozf2.end());

    // Offsets move by the inserted bytes; then each field is encrypted in place.
    auto field = [&](size_t at, size_t length) { Encrypt(out.data() + at + shift, length, key); };
    // Adds the shift to the plain offset before encrypting it; a second call for the same position
    // would XOR it back to plain.
    auto offset = [&](size_t at) {
        ozf2bytes::Set32(out, at + shift, Get32(ozf2, at) + uint32_t(shift));
        field(at, 4);
    };
    field(14, 40);
    const size_t trailer = ozf2.size() - 4, table = Get32(ozf2, trailer);
    offset(trailer);
    const int levels = Get16(ozf2, 14 + 40 + 4);
    for (int n = 0; n < levels; ++n) {
        const size_t header = Get32(ozf2, table + 4 * size_t(n));
        offset(table + 4 * size_t(n));
        const size_t tiles = size_t(Get16(ozf2, header + 8)) * size_t(Get16(ozf2, header + 10));
        // Each field is its own call because the cipher starts anew at its first byte.
        for (auto [at, length] : {std::pair{0, 4}, {4, 4}, {8, 2}, {10, 2}, {12, 1024}}) field(header + at, length);
        // Runs one past the last tile, as the table closes with an end pointer that has no tile of
        // its own.
        for (size_t t = 0; t <= tiles; ++t) {
            const size_t pointer = header + 1036 + 4 * t;
            if (t < tiles) {
                const size_t start = Get32(ozf2, pointer), end = Get32(ozf2, pointer + 4);
                // A compressed tile may be shorter than 16 bytes; the bound keeps its neighbour
                // untouched.
                field(start, std::min<size_t>(16, end - start));
                if (layout && n == 0 && t == 0) layout->firstTile = start + shift;
            }
            offset(pointer);
        }
    }
    if (layout) layout->pictureHeader = 14 + shift;
    return out;
}

}  // namespace ozfx3bytes
