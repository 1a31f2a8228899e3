// Placeholder until the Tiff decoder lands.
#include "imagekit/Codecs.h"
#include "imagekit/CxImage.h"

bool DecodeTiff(CxImage&, const uint8_t*, size_t) { return false; }
