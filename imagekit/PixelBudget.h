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

// 0 leaves only the kit's own bound on pixel memory (kMaxPixelBytes). For the whole process.
void SetPixelBudget(uint64_t pixels);
uint64_t GetPixelBudget();

// Whether a picture of width x height is within the budget; when it is not, OverPixelBudget
// with "46340 x 46340 pixels is over the pixel budget of 1073741824".
Status CheckPixelBudget(uint64_t width, uint64_t height);
// CheckPixelBudget, then image.Create.
Status CreateWithinPixelBudget(CxImage& image, uint32_t width, uint32_t height, uint32_t bpp);
