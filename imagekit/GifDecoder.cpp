// GIF through giflib, read as it is decoded: the first image only. The picture has the logical
// screen's size when the image lies inside it, else the image's own size. The colour
// table (local before global) is the palette; the graphic control extension before the
// image gives the transparent index.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "imagekit/ByteSource.h"
#include "imagekit/Codecs.h"
#include "imagekit/CxImage.h"
#include "imagekit/PixelBudget.h"

namespace {

// giflib asks for its input piece by piece: a file is read as it is decoded.
int ReadData(GifFileType* gif, GifByteType* out, int length) {
    auto* reader = static_cast<SourceReader*>(gif->UserData);
    int done = 0;
    while (done < length) {
        const uint8_t* data = nullptr;
        const size_t n = reader->Next(data, size_t(length - done));
        if (n == 0) break;
        std::memcpy(out + done, data, n);
        done += int(n);
    }
    return done;
}

struct GifCloser {
    GifFileType* gif;
    ~GifCloser() {
        int error = 0;
        if (gif) DGifCloseFile(gif, &error);
    }
};

// Lowers an 8-bit picture to 1 or 4 bits when the colour table and every index fit.
void LowerDepth(CxImage& image, uint32_t bpp) {
    const uint32_t limit = 1u << bpp;
    // A transparent index that the lower depth cannot hold keeps the picture at 8 bits; -1, for
    // none, passes this test.
    if (image.GetTransIndex() >= int32_t(limit)) return;
    for (uint32_t y = 0; y < image.GetHeight(); ++y) {
        // The pixels are checked as well as the colour count, because the data can name an index
        // beyond its table: with 2 colours and a pixel of 3, the limit is 2 and the picture stays
        // at 8 bits.
        const uint8_t* row = image.GetBits(y);
        for (uint32_t x = 0; x < image.GetWidth(); ++x)
            if (row[x] >= limit) return;
    }
    CxImage lower;
    // Failing here is harmless to the result: the 8-bit picture has not been touched and is still
    // complete.
    if (!lower.Create(image.GetWidth(), image.GetHeight(), bpp)) return;
    lower.SetPalette(image.GetPalette(), limit);
    for (uint32_t y = 0; y < image.GetHeight(); ++y) {
        const uint8_t* row = image.GetBits(y);
        for (uint32_t x = 0; x < image.GetWidth(); ++x) lower.SetPixelIndex(x, y, row[x]);
    }
    lower.SetTransIndex(image.GetTransIndex());
    image.Transfer(lower);
}

// failure is set when the picture cannot be made; other failures are the file's damage.
bool DecodeFirstImage(CxImage& image, GifFileType* gif, Status& failure) {
    int transparent = -1;
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) return false;
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return false;
            // giflib puts the block's length in block[0], so the flags are in block[1] and the
            // transparent index in block[4]. A later control extension replaces an earlier one,
            // and one with the flag clear resets the index to -1.
            if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4)
                transparent = (block[1] & 0x01) ? block[4] : -1;
            // The remaining sub-blocks must be read up to the terminator, where giflib sets block
            // to null; otherwise the next record type would be read from the middle of the
            // extension.
            while (block)
                if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return false;
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) return false;  // trailer or junk before any image
        break;
    }
    if (DGifGetImageDesc(gif) == GIF_ERROR) return false;

    const GifImageDesc& desc = gif->Image;
    if (desc.Width <= 0 || desc.Height <= 0 || desc.Left < 0 || desc.Top < 0) return false;
    const uint64_t right = uint64_t(desc.Left) + uint64_t(desc.Width);
    const uint64_t bottom = uint64_t(desc.Top) + uint64_t(desc.Height);
    // On a 100 x 100 screen, an image 40 wide at left 70 ends at 110, so it does not fit: the
    // picture becomes the image's own size and the offsets below become 0.
    const bool onScreen = gif->SWidth > 0 && gif->SHeight > 0 && right <= uint64_t(gif->SWidth) &&
                          bottom <= uint64_t(gif->SHeight);
    const uint32_t width = onScreen ? uint32_t(gif->SWidth) : uint32_t(desc.Width);
    const uint32_t height = onScreen ? uint32_t(gif->SHeight) : uint32_t(desc.Height);
    const uint32_t left = onScreen ? uint32_t(desc.Left) : 0, top = onScreen ? uint32_t(desc.Top) : 0;

    // Refuses oversized pictures before allocating.
    if (failure = CreateWithinPixelBudget(image, width, height, 8); !failure) return false;
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    int colours = 256;
    if (map && map->Colors) {
        // At most 256 entries, so that the uint8_t index in the loop cannot wrap round and
        // overwrite the first colours.
        colours = std::clamp(map->ColorCount, 0, 256);
        for (int i = 0; i < colours; ++i)
            image.SetPaletteColor(uint8_t(i), map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue);
    } else {
        for (int i = 0; i < 256; ++i) image.SetPaletteColor(uint8_t(i), uint8_t(i), uint8_t(i), uint8_t(i));
    }
    if (transparent >= 0) image.SetTransIndex(transparent);
    // Needed only when the image leaves part of the screen uncovered, since the rows read later
    // overwrite the rest. One byte is one pixel here because the depth is lowered only at the end.
    if (onScreen && (width != uint32_t(desc.Width) || height != uint32_t(desc.Height))) {
        // Screen outside the image: transparent where the file says so, else its background.
        const uint8_t fill = uint8_t(transparent >= 0 ? transparent : gif->SBackGroundColor);
        for (uint32_t y = 0; y < height; ++y) std::memset(image.GetBits(y), fill, width);
    }

    std::vector<GifPixelType> line(size_t(desc.Width));
    auto readRow = [&](uint32_t row) {
        if (DGifGetLine(gif, line.data(), desc.Width) == GIF_ERROR) return false;
        // Rows are stored bottom-up while GIF counts from the top: with height 10 and top 2, the
        // image's row 0 goes to stored row 7. The copy stays inside the row because left plus the
        // image's width is at most width.
        std::memcpy(image.GetBits(height - 1 - (top + row)) + left, line.data(), line.size());
        return true;
    };
    const uint32_t rows = uint32_t(desc.Height);
    if (desc.Interlace) {
        // Interlaced rows arrive in four passes. For 10 rows the order is 0, 8, then 4, then 2, 6,
        // then 1, 3, 5, 7, 9, so each row is read once.
        static const uint32_t kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass)
            for (uint32_t row = kStart[pass]; row < rows; row += kStep[pass])
                if (!readRow(row)) return false;
    } else {
        for (uint32_t row = 0; row < rows; ++row)
            if (!readRow(row)) return false;
    }
    // Done last, as the fill and the row copies above write whole bytes. Without a colour table,
    // colours is still 256 and the depth stays 8.
    if (colours <= 2) LowerDepth(image, 1);
    else if (colours <= 16) LowerDepth(image, 4);
    return true;
}

}  // namespace

Status DecodeGif(CxImage& image, ByteSource& source, ReaderWarnings*) {
    image.Destroy();
    if (source.Size() < 13 || !StartsWith(source, "GIF8", 4)) return Status(Reason::NotAPicture);
    SourceReader reader(source);
    int error = 0;
    GifCloser closer{DGifOpen(&reader, ReadData, &error)};
    const Status damaged(Reason::BadPicture, "GIF: the picture cannot be decoded");
    if (!closer.gif) return error == D_GIF_ERR_NOT_ENOUGH_MEM ? Status(Reason::NoMemory) : damaged;
    bool ok = false;
    Status failure;
    try {
        ok = DecodeFirstImage(image, closer.gif, failure);
    } catch (const std::bad_alloc&) {
        failure = Status(Reason::NoMemory);
    }
    if (ok) return Status();
    image.Destroy();
    return failure ? damaged : failure;
}
