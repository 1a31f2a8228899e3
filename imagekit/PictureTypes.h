// Picture type codes, recognising a picture in memory by its first bytes, and pasting
// one picture into a larger one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imagekit/ImageTypes.h"

class CxImage;

// Type code of a picture held in memory, told by the signatures of the format table, or
// ImageTypeUnknown. Buffers shorter than 10 bytes are never recognised.
int SniffImageType(const uint8_t* bytes, size_t length);

// Copies source into destination with the source's top-left corner at picture
// coordinates (x, y) from the destination's top-left corner; what sticks out on the
// right or at the bottom is dropped. Palettes are left alone. False when nothing was
// copied: the source lies entirely outside, a picture is empty, or a source of 8 or
// more bits per pixel meets a destination of a different depth.
bool PasteImage(const CxImage& source, CxImage& destination, uint32_t x, uint32_t y);
