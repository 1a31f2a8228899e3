// The kit's file load with fallback to every decoder.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "imagekit/CxImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::TempInputFile file(data, size, ".bmp");
    CxImage image;
    (void)image.Load(file.path(), ImageTypeBmp);
    return 0;
}
