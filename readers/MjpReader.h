// ".mjp" mosaics: one large picture stored as ordinary compressed pictures (pieces), each
// with its place in the whole, put together into one 24-bit picture.
#pragma once

#include <string>

#include "imagekit/CxImage.h"

// Reads the mosaic into target. Pieces are pasted in record order (a later piece wins where
// pieces overlap); pieces below 24 bits are raised to 24 bits first; pixels no piece covers are
// white; a piece outside the mosaic is skipped. Fails, with target untouched, when the file is
// shorter than its records, no piece lies on the mosaic, the mosaic is over the pixel budget, a
// piece's data lies outside the file, or any piece cannot be decoded.
Status LoadMjp(CxImage& target, const std::string& fileName);
