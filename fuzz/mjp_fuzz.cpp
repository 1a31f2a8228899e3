// The MJP mosaic reader: piece records, decoding and pasting of every piece.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "imagekit/CxImage.h"
#include "readers/MjpReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::TempInputFile file(data, size, ".mjp");
    CxImage image;
    if (LoadMjp(image, file.path())) fuzzsupport::TouchRows(image);
    return 0;
}
