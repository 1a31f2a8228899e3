// BMP files: a 14-byte file header, then a device-independent bitmap.
#include "imagekit/ByteSource.h"
#include "imagekit/Codecs.h"
#include "imagekit/CxImage.h"
#include "imagekit/DecodeDib.h"

Status DecodeBmp(CxImage& image, ByteSource& source, ReaderWarnings*) {
    image.Destroy();
    uint8_t fileHeader[14] = {};
    if (source.Size() < 14 + 12 || source.ReadAt(0, fileHeader, 14) != 14 || fileHeader[0] != 'B' ||
        fileHeader[1] != 'M')
        return Status(Reason::NotAPicture);
    decode::DibLayout layout;
    layout.infoOffset = 14;
    // An offset of 0 (written by some tools) means the pixels follow the palette.
    layout.pixelOffset = decode::U32(fileHeader + 10);
    return decode::DecodeDib(image, source, layout);
}
