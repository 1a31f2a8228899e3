// Sniffs the input and decodes it from memory with every picture type code.
#include <cstddef>
#include <cstdint>

#include "imagekit/CxImage.h"
#include "readers/PictureTypes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size >= 10) (void)SniffImageType(data);
    // The first byte picks the decoder so that each type gets its share of the inputs.
    if (size < 1) return 0;
    static const int kTypes[] = {ImageTypeAny, ImageTypeBmp, ImageTypeGif, ImageTypeJpeg,
                                 ImageTypePng, ImageTypeIco, ImageTypeTiff};
    const int type = kTypes[data[0] % 7];
    CxImage image;
    if (image.Decode(data + 1, size - 1, type)) {
        // Touch every row so that a wrong size shows up under the address checker.
        volatile uint8_t sink = 0;
        for (uint32_t y = 0; y < image.GetHeight(); ++y) sink ^= image.GetBits(y)[image.GetEffWidth() - 1];
        (void)sink;
    }
    return 0;
}
