// The ZMT2 reader's whole first level, put together from its tiles.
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
    return 0;
}
