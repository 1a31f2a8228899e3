// Placeholder until the Jpeg encoder lands.
#include "imagekit/Codecs.h"
#include "imagekit/CxImage.h"

bool EncodeJpeg(const CxImage&, std::vector<uint8_t>& out) {
    out.clear();
    return false;
}
