/*
 * Recognises a picture by running its first bytes through the signatures of the format table, and
 * copies one picture into another row by row. The paste first clips the source to the destination
 * in picture coordinates, then turns each row into the storage order of both pictures.
 */
#include "imagekit/PictureTypes.h"

#include <algorithm>
#include <cstring>

#include "imagekit/CxImage.h"
#include "imagekit/PictureFormats.h"

int SniffImageType(const uint8_t* bytes, size_t length) {
    // Ten bytes are what the longest signatures need: a four-byte tag at offset 6.
    if (!bytes || length < 10) return ImageTypeUnknown;
    for (const PictureFormat& format : kPictureFormats)
        for (const Signature& signature : format.signatures)
            if (signature.Matches(bytes, length)) return format.type;
    return ImageTypeUnknown;
}

bool PasteImage(const CxImage& source, CxImage& destination, uint32_t x, uint32_t y) {
    if (!source.IsValid() || !destination.IsValid()) return false;
    const uint32_t bpp = source.GetBpp();
    if (bpp >= 8 && destination.GetBpp() != bpp) return false;
    const uint64_t w = source.GetWidth(), h = source.GetHeight();
    const uint64_t W = destination.GetWidth(), H = destination.GetHeight();
    // 64-bit sums: a position near 2^32 must not wrap round into the picture.
    const uint64_t left = std::min<uint64_t>(x, W);
    // A source 100 wide at x = 950 in a destination 1000 wide gives left 950 and right 1000: 50
    // columns are copied.
    const uint64_t right = std::min<uint64_t>(uint64_t(x) + w, W);
    const uint64_t top = std::min<uint64_t>(y, H);
    const uint64_t bottom = std::min<uint64_t>(uint64_t(y) + h, H);
    if (left >= right || top >= bottom) return false;

    for (uint64_t Y = top; Y < bottom; ++Y) {
        // Picture rows count from the top, storage rows from the bottom.
        const uint32_t dstRow = uint32_t(H - 1 - Y);
        // Past the check above, top equals y, so Y - y starts at 0: the source's top row, h - 1 in
        // storage.
        const uint32_t srcRow = uint32_t(h - 1 - (Y - y));
        if (bpp >= 8) {
            const size_t bytesPerPixel = bpp / 8;
            std::memcpy(destination.GetBits(dstRow) + left * bytesPerPixel,
                        source.GetBits(srcRow) + (left - x) * bytesPerPixel,
                        size_t(right - left) * bytesPerPixel);
        } else {
            // Below 8 bits several pixels share a byte and the two pictures may be out of step
            // within it, so the indexes go over one at a time.
            for (uint64_t X = left; X < right; ++X)
                destination.SetPixelIndex(int64_t(X), dstRow, source.GetPixelIndex(int64_t(X - x), srcRow));
        }
    }
    return true;
}
