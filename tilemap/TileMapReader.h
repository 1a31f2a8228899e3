// Reads a ZMT2 file: the first level assembled into one picture (the mosaic), or only the
// stored preview picture. Every offset and length is checked against the file before use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "imagekit/CxImage.h"
#include "tilemap/ProgressSink.h"

class CTileMapReader : public AbortableJob {
public:
    // The sink (may be null) receives StepLoadImage progress of a mosaic read.
    explicit CTileMapReader(ProgressSink* sink);
    ~CTileMapReader() override = default;

    // On success the picture holds the whole first level; on failure it is not touched.
    bool ReadMosaic(const std::string& path, CxImage& image);
    // Reads only the header, one index entry and the preview's bytes. On failure the
    // picture holds whatever the decoder left in it.
    bool ReadPreview(const std::string& path, CxImage& image);
    // Recognises the format by its first bytes and decodes it; false below 10 bytes.
    static bool DecodePicture(CxImage& image, const uint8_t* bytes, size_t length);
    // Raises the flag; neither read stops for it.
    void Abort() override { m_abortRequested = true; }

private:
    ProgressSink* m_sink;
    bool m_abortRequested = false;
};
