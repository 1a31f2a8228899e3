// The ZMT2 reader's stored preview alone; then the description and verification of `info`.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "imagekit/CxImage.h"
#include "tilemap/TileMapInspection.h"
#include "tilemap/TileMapReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::TempInputFile file(data, size, ".zmt2");
    CTileMapReader reader(nullptr);
    CxImage image;
    // On failure the picture holds whatever the decoder left, which must still be sound.
    (void)reader.ReadPreview(file.path(), image);
    fuzzsupport::TouchRows(image);
    ZmtFileInfo info;
    std::string error;
    if (DescribeZmtFile(file.path(), info, error)) VerifyZmtFile(info, nullptr);
    return 0;
}
