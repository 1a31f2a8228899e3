// The encoders into a vector: the sink encoders over a VectorSink, with the vector's
// all-or-nothing contract.
#include "imagekit/ByteSink.h"
#include "imagekit/Codecs.h"

namespace {

bool IntoVector(bool (*encode)(const CxImage&, ByteSink&), const CxImage& image, std::vector<uint8_t>& out) {
    out.clear();
    VectorSink sink(out);
    if (encode(image, sink)) return true;
    std::vector<uint8_t>().swap(out);
    return false;
}

}  // namespace

bool EncodeGif(const CxImage& image, std::vector<uint8_t>& out) { return IntoVector(EncodeGif, image, out); }
bool EncodeBmp(const CxImage& image, std::vector<uint8_t>& out) { return IntoVector(EncodeBmp, image, out); }
bool EncodePng(const CxImage& image, std::vector<uint8_t>& out) { return IntoVector(EncodePng, image, out); }
bool EncodeJpeg(const CxImage& image, std::vector<uint8_t>& out) { return IntoVector(EncodeJpeg, image, out); }
