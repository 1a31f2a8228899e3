// BMP files: a 14-byte file header, then a device-independent bitmap.
#include "imagekit/Codecs.h"
#include "imagekit/CxImage.h"
#include "imagekit/DecodeDib.h"

Status DecodeBmp(CxImage& image, const uint8_t* data, size_t size) {
    image.Destroy();
    if (!data || size < 14 + 12 || data[0] != 'B' || data[1] != 'M') return Status(Reason::NotAPicture);
    decode::DibLayout layout;
    layout.infoOffset = 14;
    // An offset of 0 (written by some tools) means the pixels follow the palette.
    layout.pixelOffset = decode::U32(data + 10);
    return decode::DecodeDib(image, data, size, layout);
}
