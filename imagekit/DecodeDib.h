// Device-independent bitmaps: the body of BMP files and of most ICO entries.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imagekit/Status.h"

class CxImage;

namespace decode {

// Little-endian readers; the caller checks the bounds.
inline uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t U32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

struct DibLayout {
    size_t infoOffset = 0;   // where the info header starts in the buffer
    size_t pixelOffset = 0;  // where the pixels start; 0 = right after the palette
    bool icon = false;       // height counts the colour and the mask bitmap; the mask follows
};

// Decodes a bitmap of 1, 4, 8, 16, 24 or 32 bits (RLE4/RLE8 included) from
// data[0, size). 16- and 32-bit bitmaps become 24-bit pictures. False on anything
// malformed or truncated; nothing outside the buffer is read.
Status DecodeDib(CxImage& image, const uint8_t* data, size_t size, const DibLayout& layout);

// Width, height and bits per pixel from an info header (icon: half the stored height).
bool PeekDib(const uint8_t* data, size_t size, bool icon, uint32_t& width, uint32_t& height, uint32_t& bpp);

}  // namespace decode
