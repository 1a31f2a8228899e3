// The ZMT2 reader's whole first level, put together from its tiles; then the same file opened
// for single tiles, as the map viewer reads it, and the first tiles of every level read.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "imagekit/CxImage.h"
#include "tilemap/TileMapReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::TempInputFile file(data, size, ".zmt2");
    CTileMapReader reader(nullptr);
    CxImage image;
    if (reader.ReadMosaic(file.path(), image)) fuzzsupport::TouchRows(image);
    if (!reader.OpenTiles(file.path())) return 0;
    // A few tiles a level, the last of its first row among them: the grid may be huge.
    for (size_t level = 0; level < reader.Levels().size(); ++level) {
        const uint32_t across = reader.Levels()[level].record.tilesAcross;
        for (uint32_t column : {0u, 1u, across - 1}) {
            const TileRead tile = reader.ReadTile(level, std::min(column, across - 1), 0);
            fuzzsupport::TouchRows(tile.picture);
        }
    }
    return 0;
}
