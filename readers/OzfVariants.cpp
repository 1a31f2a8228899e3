#include "readers/OzfVariants.h"

#include <algorithm>
#include <cstring>

#include "imagekit/ByteSource.h"

namespace {

constexpr uint8_t kCipher[26] = {0x2D, 0x4A, 0x43, 0xF1, 0x27, 0x9B, 0x69, 0x4F, 0x36, 0x52, 0x87, 0xEC, 0x5F,
                                 0x42, 0x53, 0x22, 0x9E, 0x8B, 0x2D, 0x83, 0x3D, 0xD2, 0x84, 0xBA, 0xD8, 0x5B};

constexpr size_t kFirstHeaderBytes = 14;
// Bytes 6 to 13 of the first header, decrypted in OZFx3.
constexpr uint8_t kFirstHeaderTail[8] = {0x40, 0x00, 0x01, 0x00, 0x36, 0x04, 0x00, 0x00};
constexpr uint8_t kOzf2Magic[2] = {0x78, 0x77};
constexpr uint8_t kOzfxMagic[2] = {0x80, 0x77};
// OZFx3: the filler's length at byte 14, never below this; the first key byte at 0xA2, in the filler.
constexpr uint8_t kShortestFiller = 0x94;
constexpr size_t kFirstKeyAt = 0xA2;
constexpr size_t kVersionBytes = 4;

bool HasFirstHeaderTail(const uint8_t* header) { return std::memcmp(header + 6, kFirstHeaderTail, 8) == 0; }

}  // namespace

OzfStart ReadOzfStart(ByteSource& file) {
    uint8_t head[kFirstKeyAt + 1] = {};
    const size_t n = file.ReadAt(0, head, sizeof head);
    OzfStart start;
    if (n < kFirstHeaderBytes) return start;
    if (std::memcmp(head, kOzf2Magic, 2) == 0) {
        if (HasFirstHeaderTail(head)) start = {OzfVariant::Ozf2, kFirstHeaderBytes, 0};
        return start;
    }
    if (std::memcmp(head, kOzfxMagic, 2) != 0) return start;
    // Both encrypted variants start so; only OZFx3's first header decrypts with its filler's key.
    start.variant = OzfVariant::Ozf4;
    if (n < sizeof head || head[kFirstHeaderBytes] < kShortestFiller) return start;
    const uint8_t key = head[kFirstKeyAt];
    OzfxDecrypt(head, kFirstHeaderBytes, key);
    if (HasFirstHeaderTail(head))
        start = {OzfVariant::Ozfx3, kFirstHeaderBytes + 1 + head[kFirstHeaderBytes] + kVersionBytes, key};
    return start;
}

std::string_view OzfVariantName(OzfVariant variant) {
    switch (variant) {
        case OzfVariant::Ozf2: return "OZF2 map";
        case OzfVariant::Ozfx3: return "OZFx3 map";
        case OzfVariant::Ozf4: return "OZF4 map";
        case OzfVariant::None: break;
    }
    return {};
}

void OzfxDecrypt(uint8_t* field, size_t length, uint8_t key) {
    for (size_t i = 0; i < length; ++i) field[i] ^= uint8_t(kCipher[i % 26] + key);
}

bool FindOzfxKey(const uint8_t* pictureHeader, uint8_t& key) {
    for (int k = 0; k < 256; ++k) {
        uint8_t header[kOzfPictureHeaderBytes];
        std::copy(pictureHeader, pictureHeader + kOzfPictureHeaderBytes, header);
        OzfxDecrypt(header, sizeof header, uint8_t(k));
        const bool size40 = header[0] == 40 && header[1] == 0 && header[2] == 0 && header[3] == 0;
        const bool depth1 = header[12] == 1 && header[13] == 0, bits8 = header[14] == 8 && header[15] == 0;
        if (size40 && depth1 && bits8) {
            key = uint8_t(k);
            return true;
        }
    }
    return false;
}
