// The OZF2 reader: mapped file, level and tile tables, zlib tiles.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "imagekit/CxImage.h"
#include "readers/Ozf2Reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::TempInputFile file(data, size, ".ozf2");
    CxImage image;
    // A failed read may still leave the tiles decoded so far.
    (void)LoadOzf2(image, file.path());
    fuzzsupport::TouchRows(image);
    return 0;
}
