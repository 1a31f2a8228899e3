// The BSB/KAP chart reader, whole chart through a temporary file.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "imagekit/CxImage.h"
#include "readers/BsbReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::TempInputFile file(data, size, ".kap");
    CxImage image;
    if (LoadBsbChart(image, file.path())) fuzzsupport::TouchRows(image);
    return 0;
}
