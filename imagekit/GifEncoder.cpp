// Placeholder until the Gif encoder lands.
#include "imagekit/Codecs.h"
#include "imagekit/CxImage.h"

bool EncodeGif(const CxImage&, std::vector<uint8_t>& out) {
    out.clear();
    return false;
}
