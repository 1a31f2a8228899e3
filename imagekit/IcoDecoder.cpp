// Placeholder until the Ico decoder lands.
#include "imagekit/Codecs.h"
#include "imagekit/CxImage.h"

bool DecodeIco(CxImage&, const uint8_t*, size_t) { return false; }
