// Placeholder until the Jpeg decoder lands.
#include "imagekit/Codecs.h"
#include "imagekit/CxImage.h"

bool DecodeJpeg(CxImage&, const uint8_t*, size_t) { return false; }
