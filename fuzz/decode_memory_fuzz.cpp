// Sniffs the input and decodes it from memory with every picture type code.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "imagekit/CxImage.h"
#include "readers/PictureTypes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)SniffImageType(data, size);
    // The first byte picks the decoder so that each type gets its share of the inputs.
    if (size < 1) return 0;
    static const int kTypes[] = {ImageTypeAny, ImageTypeBmp, ImageTypeGif, ImageTypeJpeg,
                                 ImageTypePng, ImageTypeIco, ImageTypeTiff};
    const int type = kTypes[data[0] % 7];
    CxImage image;
    if (image.Decode(data + 1, size - 1, type)) fuzzsupport::TouchRows(image);
    return 0;
}
