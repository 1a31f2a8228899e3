// Placeholder until the Png decoder lands.
#include "imagekit/Codecs.h"
#include "imagekit/CxImage.h"

bool DecodePng(CxImage&, const uint8_t*, size_t) { return false; }
