// Placeholder until the Bmp encoder lands.
#include "imagekit/Codecs.h"
#include "imagekit/CxImage.h"

bool EncodeBmp(const CxImage&, std::vector<uint8_t>& out) {
    out.clear();
    return false;
}
