// The most pixels a picture read from a file may declare. Checked against the size a file
// declares before the picture is allocated, so that a few hundred hostile bytes cannot ask
// for gigabytes. Like Pillow's image-pixel limit or ImageMagick's area policy.
#pragma once

#include <cstdint>
#include <string>

#include "imagekit/Status.h"

class CxImage;

// 32768 x 32768: every real chart and map is far below.
inline constexpr uint64_t kDefaultPixelBudget = uint64_t(1) << 30;

// A run-length coded file (a chart, an RLE bitmap) holds at least one byte for every this many
// pixels it declares; real charts hold one for every 30 to 500. Fewer is a tiny file standing
// for a giant picture, refused before anything is allocated for it.
inline constexpr uint64_t kMaxPixelsPerRunLengthByte = 10000;

// TooFewBytes, "142 bytes for 1073741824 x 1 pixels, fewer than one for every 10000", when a
// run-length file of fileBytes is too small for width x height.
Status CheckRunLengthBytes(uint64_t fileBytes, uint64_t width, uint64_t height);

// 0: no budget; what bounds a picture then is the disk its pixels' temporary file needs.
// For the whole process.
void SetPixelBudget(uint64_t pixels);
uint64_t GetPixelBudget();

// Whether a picture of width x height is within the budget; when it is not, OverPixelBudget
// with "46340 x 46340 pixels is over the pixel budget of 1073741824".
Status CheckPixelBudget(uint64_t width, uint64_t height);
// CheckPixelBudget, then image.Create.
Status CreateWithinPixelBudget(CxImage& image, uint32_t width, uint32_t height, uint32_t bpp);
