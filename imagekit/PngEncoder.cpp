// Placeholder until the Png encoder lands.
#include "imagekit/Codecs.h"
#include "imagekit/CxImage.h"

bool EncodePng(const CxImage&, std::vector<uint8_t>& out) {
    out.clear();
    return false;
}
