// Reads a ZMT2 file: the first level assembled into one picture (the mosaic), only the
// stored preview picture, or single tiles of any stored level as a small device reads them.
// Every offset and length is checked against the file before use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "imagekit/CxImage.h"
#include "imagekit/ImageTypes.h"
#include "imagekit/ProgressSink.h"
#include "imagekit/Status.h"
#include "tilemap/TileMapLayout.h"

// One tile read alone.
struct TileRead {
    Status status;
    CxImage picture;
    uint32_t prefixLength = 0;  // the level's shared bytes
    uint32_t bodyLength = 0;    // the tile's own stored bytes
    int type = ImageTypeUnknown;  // told from its first bytes
};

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

    // Single tiles. OpenTiles reads the header and the level table and keeps the stored
    // levels whose index table and shared prefix lie inside the file, finest first; a damaged
    // first level fails the open (NotAZmt2 with the damage), a damaged further level is left
    // out and named in LevelsLeftOut.
    Status OpenTiles(const std::string& path);
    uint32_t PictureWidth() const { return m_pictureWidth; }
    uint32_t PictureHeight() const { return m_pictureHeight; }
    const std::vector<TileLevel>& Levels() const { return m_levels; }
    const std::vector<std::string>& LevelsLeftOut() const { return m_levelsLeftOut; }
    // Reads tile (column, row) of Levels()[level]: the shared prefix and the tile's body,
    // decoded. A tile that does not lie in the file, decode, or have the level's tile size
    // gives its reason. Opens the file for each tile, so that reads may run on several
    // threads at once and the file is never held open.
    TileRead ReadTile(size_t level, uint32_t column, uint32_t row) const;

private:
    ProgressSink* m_sink;
    std::string m_path;
    uint32_t m_pictureWidth = 0;
    uint32_t m_pictureHeight = 0;
    std::vector<TileLevel> m_levels;
    std::vector<std::string> m_levelsLeftOut;
};
