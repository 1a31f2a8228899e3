/*
 * Recognises a picture's format by comparing its first bytes with fixed signatures, and copies the
 * visible part of one picture into another. The two jobs share no state. A paste first clips the
 * source to the destination in picture coordinates, then finds the storage row on both sides for
 * each picture row.
 */
#include "imagekit/PictureTypes.h"

#include <algorithm>
#include <cstring>

#include "imagekit/CxImage.h"

namespace {

bool StartsWith(const uint8_t* bytes, const char* text, size_t n) {
    return std::memcmp(bytes, text, n) == 0;
}

}  // namespace

int SniffImageType(const uint8_t* bytes, size_t length) {
    // The furthest test reads four bytes at offset 6, so 10 bytes cover them all.
    if (!bytes || length < 10) return ImageTypeUnknown;
    if (StartsWith(bytes, "GIF87", 5) || StartsWith(bytes, "GIF89", 5)) return ImageTypeGif;
    if (StartsWith(bytes, "BM", 2)) return ImageTypeBmp;
    if (StartsWith(bytes, "\x89PNG\x0D", 5)) return ImageTypePng;
    // Bytes 4 and 5 hold the segment's length, which varies, so they are skipped.
    if (StartsWith(bytes, "\xFF\xD8\xFF\xE0", 4) && StartsWith(bytes + 6, "JFIF", 4)) return ImageTypeJpeg;
    if (StartsWith(bytes, "\xFF\xD8\xFF\xE1", 4) && StartsWith(bytes + 6, "Exif", 4)) return ImageTypeJpeg;
    if (StartsWith(bytes, "MM\x00\x2A", 4) || StartsWith(bytes, "II\x2A\x00", 4)) return ImageTypeTiff;
    return ImageTypeUnknown;
}

bool PasteImage(const CxImage& source, CxImage& destination, uint32_t x, uint32_t y) {
    if (!source.IsValid() || !destination.IsValid()) return false;
    const uint32_t bpp = source.GetBpp();
    // Pixels of whole bytes are copied raw, so both depths must match.
    if (bpp >= 8 && destination.GetBpp() != bpp) return false;
    const uint64_t w = source.GetWidth(), h = source.GetHeight();
    const uint64_t W = destination.GetWidth(), H = destination.GetHeight();
    // 64-bit sums: a position near 2^32 must not wrap round into the picture.
    const uint64_t left = std::min<uint64_t>(x, W);
    const uint64_t right = std::min<uint64_t>(uint64_t(x) + w, W);
    const uint64_t top = std::min<uint64_t>(y, H);
    const uint64_t bottom = std::min<uint64_t>(uint64_t(y) + h, H);
    // A source 100 wide at x = 950 in a width of 1000 fills columns 950 to 999; at x = 1000 left
    // equals right and nothing is copied.
    if (left >= right || top >= bottom) return false;

    for (uint64_t Y = top; Y < bottom; ++Y) {
        // Picture rows count from the top, storage rows from the bottom.
        const uint32_t dstRow = uint32_t(H - 1 - Y);
        const uint32_t srcRow = uint32_t(h - 1 - (Y - y));
        if (bpp >= 8) {
            const size_t bytesPerPixel = bpp / 8;
            std::memcpy(destination.GetBits(dstRow) + left * bytesPerPixel,
                        source.GetBits(srcRow) + (left - x) * bytesPerPixel,
                        size_t(right - left) * bytesPerPixel);
        } else {
            for (uint64_t X = left; X < right; ++X)
                destination.SetPixelIndex(int64_t(X), dstRow, source.GetPixelIndex(int64_t(X - x), srcRow));
        }
    }
    return true;
}
