// The encoders into a vector: the sink encoders over a VectorSink, with the vector's
// all-or-nothing contract.
#include "imagekit/ByteSink.h"
#include "imagekit/Codecs.h"

namespace {

// The type of encode selects the ByteSink overload when a caller passes a name such as EncodeGif,
// so the wrappers below do not call themselves.
Status IntoVector(bool (*encode)(const CxImage&, ByteSink&), const CxImage& image, std::vector<uint8_t>& out) {
    out.clear();
    VectorSink sink(out);
    if (encode(image, sink)) return Status();
    // Drops partial output and its memory. The sink is asked afterwards only whether memory ran
    // out, which separates that from an unencodable picture.
    std::vector<uint8_t>().swap(out);
    return Status(sink.NoMemory() ? Reason::NoMemory : Reason::CannotEncode);
}

}  // namespace

Status EncodeGif(const CxImage& image, std::vector<uint8_t>& out) { return IntoVector(EncodeGif, image, out); }
Status EncodeBmp(const CxImage& image, std::vector<uint8_t>& out) { return IntoVector(EncodeBmp, image, out); }
Status EncodePng(const CxImage& image, std::vector<uint8_t>& out) { return IntoVector(EncodePng, image, out); }
Status EncodeJpeg(const CxImage& image, std::vector<uint8_t>& out) { return IntoVector(EncodeJpeg, image, out); }
