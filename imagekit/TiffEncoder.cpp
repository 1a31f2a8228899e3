// Placeholder until the Tiff encoder lands.
#include "imagekit/Codecs.h"
#include "imagekit/CxImage.h"

bool EncodeTiff(const CxImage&, std::vector<uint8_t>& out) {
    out.clear();
    return false;
}
