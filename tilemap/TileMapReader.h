// Reads a ZMT2 file: the first level assembled into one picture (the mosaic), or only the
// stored preview picture. Every offset and length is checked against the file before use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "imagekit/CxImage.h"
#include "tilemap/ProgressSink.h"

// A read runs to its end: it is not stopped part way.
class CTileMapReader {
public:
    // The sink (may be null) receives StepLoadImage progress of a mosaic read.
    explicit CTileMapReader(ProgressSink* sink);

    // On success the picture holds the whole first level; on failure it is not touched, and
    // the reason names the damage (NotAZmt2 with what is wrong), or the system's reason.
    Status ReadMosaic(const std::string& path, CxImage& image);
    // Reads only the header, one index entry and the preview's bytes. On failure the
    // picture holds whatever the decoder left in it.
    Status ReadPreview(const std::string& path, CxImage& image);
    // Recognises the format by its first bytes and decodes it; NotAPicture below 10 bytes.
    static Status DecodePicture(CxImage& image, const uint8_t* bytes, size_t length);

private:
    ProgressSink* m_sink;
};
