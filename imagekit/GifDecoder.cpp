// Placeholder until the Gif decoder lands.
#include "imagekit/Codecs.h"
#include "imagekit/CxImage.h"

bool DecodeGif(CxImage&, const uint8_t*, size_t) { return false; }
