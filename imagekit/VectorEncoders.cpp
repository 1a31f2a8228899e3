// The encoders into a vector: the sink encoders over a VectorSink, with the vector's
// all-or-nothing contract.
#include "imagekit/ByteSink.h"
#include "imagekit/Codecs.h"

// Runs a sink encoder over the emptied vector. On success the vector holds the encoded bytes; on
// failure it is emptied, its memory is released and the sink's reason is returned.
Status EncodeIntoVector(bool (*encode)(const CxImage&, ByteSink&), const CxImage& image, std::vector<uint8_t>& out) {
    out.clear();
    VectorSink sink(out);
    if (encode(image, sink)) return Status();
    std::vector<uint8_t>().swap(out);
    return sink.Failure();
}

// EncodeGif is overloaded; the function pointer parameter selects the version that takes a
// ByteSink, so this one does not call itself.
Status EncodeGif(const CxImage& image, std::vector<uint8_t>& out) { return EncodeIntoVector(EncodeGif, image, out); }
Status EncodeBmp(const CxImage& image, std::vector<uint8_t>& out) { return EncodeIntoVector(EncodeBmp, image, out); }
Status EncodePng(const CxImage& image, std::vector<uint8_t>& out) { return EncodeIntoVector(EncodePng, image, out); }
Status EncodeJpeg(const CxImage& image, std::vector<uint8_t>& out) { return EncodeIntoVector(EncodeJpeg, image, out); }
Status EncodeTiff(const CxImage& image, std::vector<uint8_t>& out) { return EncodeIntoVector(EncodeTiff, image, out); }
