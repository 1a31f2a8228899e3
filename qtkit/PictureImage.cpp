/*
 * Copies a picture into a 32-bit Qt image, turning its bottom-up rows over. 24-bit pixels are read
 * directly as blue, green, red; other depths get their colour by pixel lookup. The result shares
 * no memory with the picture.
 */
#include "qtkit/PictureImage.h"

QImage ToQImage(const CxImage& picture) {
    if (!picture.IsValid()) return QImage();
    const int width = int(picture.GetWidth());
    const int height = int(picture.GetHeight());
    QImage out(width, height, QImage::Format_RGB32);
    // Qt gives a null image when it cannot allocate the pixels, and scanLine would have no row to
    // return.
    if (out.isNull()) return QImage();
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        const uint32_t storageRow = uint32_t(height - 1 - y);
        if (picture.GetBpp() == 24) {
            const uint8_t* src = picture.GetBits(storageRow);
            for (int x = 0; x < width; ++x) line[x] = qRgb(src[3 * x + 2], src[3 * x + 1], src[3 * x]);
        } else {
            for (int x = 0; x < width; ++x) {
                const CxPaletteEntry c = picture.GetPixelColor(x, storageRow);
                line[x] = qRgb(c.red, c.green, c.blue);
            }
        }
    }
    return out;
}
