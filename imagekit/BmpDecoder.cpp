// Placeholder until the Bmp decoder lands.
#include "imagekit/Codecs.h"
#include "imagekit/CxImage.h"

bool DecodeBmp(CxImage&, const uint8_t*, size_t) { return false; }
