// Sniffs the input and decodes it from memory with every picture type code.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "imagekit/CxImage.h"
#include "imagekit/PictureFormats.h"
#include "imagekit/PictureTypes.h"

namespace {

// A run-length BMP of a hundred bytes may rightly declare a picture of up to the pixel bound,
// all of it allocated and cleared: seconds per input, which soon took most of a run. Such
// BMPs (above 16 M pixels) are left out here; the pixel bound's own tests cover that path.
bool DeclaresHugeBmp(const uint8_t* bytes, size_t size) {
    if (size < 26 || bytes[0] != 'B' || bytes[1] != 'M') return false;
    auto side = [&](size_t at) {
        const int32_t v = int32_t(fuzzsupport::LittleEndian32(bytes + at));
        return v < 0 ? -int64_t(v) : int64_t(v);
    };
    return side(18) * side(22) > (int64_t(1) << 24);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)SniffImageType(data, size);
    // The first byte picks the decoder so that each type gets its share of the inputs.
    if (size < 1) return 0;
    // 0: every decoder; else the formats in the order of their type codes.
    const auto formats = PictureFormatsByType();
    const size_t pick = data[0] % (formats.size() + 1);
    const int type = pick == 0 ? int(ImageTypeAny) : int(formats[pick - 1]->type);
    if (DeclaresHugeBmp(data + 1, size - 1)) return 0;
    CxImage image;
    if (image.Decode(data + 1, size - 1, type)) fuzzsupport::TouchRows(image);
    return 0;
}
