// The variants of OziExplorer's map format, told apart by their first bytes: OZF2; OZFx3, an
// OZF2 map with a filler after its first 14 bytes and most numbers and the start of every tile
// encrypted with a key byte; and OZF4, which is not read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

class ByteSource;

enum class OzfVariant : uint8_t { None, Ozf2, Ozfx3, Ozf4 };

// What the start of a map says: its variant and, for OZFx3, where its picture header lies and
// the key byte its first header and version code are encrypted with.
struct OzfStart {
    OzfVariant variant = OzfVariant::None;
    uint64_t pictureHeader = 0;  // the 40-byte header (size, width, height, depth, bits, ...)
    uint8_t firstKey = 0;
};

// Reads the first bytes of the file (fewer when it is shorter); None when they are no OZF map's.
OzfStart ReadOzfStart(ByteSource& file);

// "OZF2 map", "OZFx3 map", "OZF4 map"; empty for None.
std::string_view OzfVariantName(OzfVariant variant);

// Decrypts (or encrypts: the same) one field: byte i is XORed with the cipher's byte i mod 26
// plus the key byte.
void OzfxDecrypt(uint8_t* field, size_t length, uint8_t key);

// The key byte that turns the encrypted 40-byte picture header into one of size 40, depth 1 and
// 8 bits a pixel; false when none does.
bool FindOzfxKey(const uint8_t* pictureHeader, uint8_t& key);

inline constexpr size_t kOzfPictureHeaderBytes = 40;
// How much of each OZFx3 tile is encrypted.
inline constexpr size_t kOzfxTileHeadBytes = 16;
