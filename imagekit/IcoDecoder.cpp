// ICO (and CUR) files: a directory of entries, each a bitmap or a PNG picture. The largest
// entry wins, then the deepest.
#include <cstring>
#include <vector>

#include "imagekit/ByteSource.h"
#include "imagekit/Codecs.h"
#include "imagekit/CxImage.h"
#include "imagekit/DecodeDib.h"

namespace {

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

uint32_t U32BigEndian(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

struct Entry {
    const uint8_t* data = nullptr;
    size_t size = 0;
    bool png = false;
    uint64_t area = 0;
    uint32_t depth = 0;
};

// Size and depth from the payload itself: the directory's own numbers are often wrong.
bool Inspect(Entry& e) {
    if (e.size >= 33 && std::memcmp(e.data, kPngSignature, 8) == 0) {
        e.png = true;
        const uint32_t w = U32BigEndian(e.data + 16), h = U32BigEndian(e.data + 20);
        const uint8_t bitDepth = e.data[24], colourType = e.data[25];
        static const uint8_t kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
        const uint32_t channels = colourType < 7 ? kChannels[colourType] : 0;
        e.area = uint64_t(w) * h;
        e.depth = bitDepth * channels;
        return true;
    }
    uint32_t w = 0, h = 0, bpp = 0;
    if (!decode::PeekDib(e.data, e.size, true, w, h, bpp)) return false;
    e.area = uint64_t(w) * h;
    e.depth = bpp;
    return true;
}

}  // namespace

Status DecodeIco(CxImage& image, ByteSource& source, ReaderWarnings*) {
    image.Destroy();
    uint8_t directory[6] = {};
    if (source.ReadAt(0, directory, 6) != 6 || decode::U16(directory) != 0 ||
        (decode::U16(directory + 2) != 1 && decode::U16(directory + 2) != 2) || decode::U16(directory + 4) == 0)
        return Status(Reason::NotAPicture);
    // Icons are small by nature: read whole.
    std::vector<uint8_t> whole;
    const uint8_t* data = nullptr;
    if (Status read = WholeBytes(source, whole, data); !read) return read;
    const size_t size = size_t(source.Size());
    const uint16_t type = decode::U16(data + 2), count = decode::U16(data + 4);
    if (decode::U16(data) != 0 || (type != 1 && type != 2) || count == 0) return Status(Reason::NotAPicture);
    const Status damaged(Reason::BadPicture, "ICO: the icon directory is damaged or cut short");
    if (6 + size_t(count) * 16 > size) return damaged;

    Entry best;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* dir = data + 6 + 16 * size_t(i);
        const uint64_t length = decode::U32(dir + 8), offset = decode::U32(dir + 12);
        // Every entry must lie inside the file: a cut-off file is refused as a whole.
        if (length == 0 || offset < 6 + uint64_t(count) * 16 || offset + length > size) return damaged;
        Entry e;
        e.data = data + offset;
        e.size = size_t(length);
        if (!Inspect(e)) return damaged;
        if (!best.data || e.area > best.area || (e.area == best.area && e.depth > best.depth)) best = e;
    }
    MemorySource entry(best.data, best.size);
    if (best.png) return DecodePng(image, entry);
    decode::DibLayout layout;
    layout.icon = true;
    return decode::DecodeDib(image, entry, layout);
}
