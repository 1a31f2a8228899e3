/*
 * Keeps a picture as one block of pixel rows plus a palette, and copies, converts, crops and
 * enlarges it. Rows are stored bottom-up and padded to four bytes. The per-pixel methods and
 * GetBits count storage rows from the bottom, while the edges given to Crop and Expand are those
 * of the picture as seen. Changes of depth or size are built in a fresh picture through Create and
 * handed over by Transfer at the end, so a failure leaves the old picture as it was.
 */
#include "imagekit/CxImage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

CxImage::CxImage(const CxImage& other) { *this = other; }

// A copy that cannot get its pixels is empty, as a failed Create leaves a picture.
CxImage& CxImage::operator=(const CxImage& other) {
    if (this == &other) return *this;
    Destroy();
    if (other.IsValid()) {
        if (!m_pixels.Allocate(other.m_pixels.Size())) return *this;
        std::memcpy(m_pixels.Data(), other.m_pixels.Data(), size_t(other.m_pixels.Size()));
    }
    m_width = other.m_width;
    m_height = other.m_height;
    m_bpp = other.m_bpp;
    m_rowBytes = other.m_rowBytes;
    m_palette = other.m_palette;
    m_transIndex = other.m_transIndex;
    m_jpegQuality = other.m_jpegQuality;
    m_xdpi = other.m_xdpi;
    m_ydpi = other.m_ydpi;
    return *this;
}

CxImage::CxImage(CxImage&& other) noexcept { Transfer(other); }

CxImage& CxImage::operator=(CxImage&& other) noexcept {
    if (this != &other) Transfer(other);
    return *this;
}

// The old picture is dropped before the arguments are checked, so a refused size or depth also
// leaves this one empty.
Status CxImage::Create(uint32_t width, uint32_t height, uint32_t bpp) {
    Destroy();
    if (width == 0 || height == 0) return Status(Reason::NoPicture);
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24) return Status(Reason::NoPicture);
    // Rows are rounded up to whole 32-bit words: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32
    // = 4 words, so 16 bytes with one of padding. The 64-bit arithmetic keeps wide rows from
    // wrapping.
    const uint64_t rowBytes = ((uint64_t(width) * bpp + 31) / 32) * 4;
    // Past 2^64 bytes (2^32 rows of 12 * 2^32 bytes can be) no disk holds it either.
    if (rowBytes > UINT64_MAX / height) return Status(Reason::NoRoomOnDisk);
    const uint64_t total = rowBytes * height;
    if (Status status = m_pixels.Allocate(total); !status) return status;
    try {
        // The palette has 2, 16 or 256 entries, one for each index the depth can hold, and none at
        // 24 bits. IncreaseBpp relies on this when it looks up entries without a range check.
        m_palette.assign(bpp <= 8 ? (size_t(1) << bpp) : 0, CxPaletteEntry{});
    } catch (...) {
        // The size fields are still zero from Destroy, so giving back the pixels is enough to
        // leave an empty picture.
        m_pixels.Release();
        m_palette.clear();
        return Status(Reason::NoMemory);
    }
    m_width = width;
    m_height = height;
    m_bpp = bpp;
    m_rowBytes = size_t(rowBytes);
    m_transIndex = -1;
    m_jpegQuality = 90;
    m_xdpi = m_ydpi = kDefaultDpi;
    return Status();
}

void CxImage::Destroy() {
    m_pixels.Release();
    // Swapping with a temporary gives the memory back, which clear() would keep.
    std::vector<CxPaletteEntry>().swap(m_palette);
    m_width = m_height = m_bpp = m_rowBytes = 0;
    m_transIndex = -1;
    m_jpegQuality = 90;
    m_xdpi = m_ydpi = kDefaultDpi;
}

// Takes over the pixels and palette without copying them. The source ends as an empty picture.
void CxImage::Transfer(CxImage& src) {
    if (&src == this) return;
    m_width = src.m_width;
    m_height = src.m_height;
    m_bpp = src.m_bpp;
    m_rowBytes = src.m_rowBytes;
    m_pixels = std::move(src.m_pixels);
    m_palette = std::move(src.m_palette);
    m_transIndex = src.m_transIndex;
    m_jpegQuality = src.m_jpegQuality;
    m_xdpi = src.m_xdpi;
    m_ydpi = src.m_ydpi;
    src.m_palette.clear();
    // Resets the source's size fields too, which would otherwise describe rows it no longer has.
    src.Destroy();
}

// Surplus entries are ignored, and with too few the rest of the palette keeps its colours. The
// number of colours stays what the depth dictates.
void CxImage::SetPalette(const CxPaletteEntry* entries, uint32_t count) {
    if (!entries) return;
    const uint32_t n = std::min<uint32_t>(count, GetNumColors());
    if (n) std::memcpy(m_palette.data(), entries, n * sizeof(CxPaletteEntry));
}

void CxImage::SetPaletteColor(uint8_t index, uint8_t red, uint8_t green, uint8_t blue) {
    // An 8-bit index can exceed a palette of 2 or 16 entries, and at 24 bits there is none; such
    // calls change nothing.
    if (index >= m_palette.size()) return;
    m_palette[index].red = red;
    m_palette[index].green = green;
    m_palette[index].blue = blue;
}

CxPaletteEntry CxImage::GetPaletteColor(uint8_t index) const {
    if (index >= m_palette.size()) return {};
    return m_palette[index];
}

// Compares squared distances in blue, green and red. Between black and white, a grey of 100 is
// 30000 from black and 72075 from white, so black wins. Equal distances keep the lower index, and
// an empty palette gives 0.
uint8_t CxImage::GetNearestIndex(CxPaletteEntry c) const {
    uint8_t best = 0;
    // Negative means that no entry has been measured yet.
    long bestDistance = -1;
    for (size_t i = 0; i < m_palette.size(); ++i) {
        const long db = long(m_palette[i].blue) - c.blue;
        const long dg = long(m_palette[i].green) - c.green;
        const long dr = long(m_palette[i].red) - c.red;
        const long d = db * db + dg * dg + dr * dr;
        if (bestDistance < 0 || d < bestDistance) {
            bestDistance = d;
            best = uint8_t(i);
            if (d == 0) break;
        }
    }
    return best;
}

void CxImage::PrepareRows(uint32_t first, uint32_t count) {
    // The count is clipped to the rows there are: in a picture of 10 rows, 5 from row 8 become 2.
    // A first row past the end does nothing, which also keeps the subtraction from wrapping.
    if (first < m_height) m_pixels.PrepareForWriting(uint64_t(first) * m_rowBytes, uint64_t(std::min(count, m_height - first)) * m_rowBytes);
}

uint8_t* CxImage::GetBits(uint32_t storageRow) {
    if (!IsValid() || storageRow >= m_height) return nullptr;
    return m_pixels.Data() + size_t(storageRow) * m_rowBytes;
}

const uint8_t* CxImage::GetBits(uint32_t storageRow) const {
    if (!IsValid() || storageRow >= m_height) return nullptr;
    return m_pixels.Data() + size_t(storageRow) * m_rowBytes;
}

// Coordinates outside the picture and 24-bit pictures give 0, which is also a valid index, so
// callers who must tell them apart check beforehand.
uint8_t CxImage::GetPixelIndex(int64_t x, int64_t y) const {
    if (!IsValid() || m_bpp > 8 || x < 0 || y < 0 || x >= m_width || y >= m_height) return 0;
    const uint8_t* row = m_pixels.Data() + size_t(y) * m_rowBytes;
    switch (m_bpp) {
        case 8: return row[x];
        // The even pixel of each pair sits in the high half of the byte.
        case 4: return (x & 1) ? (row[x >> 1] & 0x0F) : (row[x >> 1] >> 4);
        // The leftmost pixel is the highest bit: x = 10 is in byte 1, shifted right by 7 - 2 = 5.
        default: return (row[x >> 3] >> (7 - (x & 7))) & 1;
    }
}

void CxImage::SetPixelIndex(int64_t x, int64_t y, uint8_t index) {
    // Writes outside the picture, or to a 24-bit one, are ignored.
    if (!IsValid() || m_bpp > 8 || x < 0 || y < 0 || x >= m_width || y >= m_height) return;
    uint8_t* row = m_pixels.Data() + size_t(y) * m_rowBytes;
    switch (m_bpp) {
        case 8: row[x] = index; break;
        case 4: {
            uint8_t& b = row[x >> 1];
            // The other half belongs to the neighbouring pixel and is kept. Only the low four bits
            // of the index count, so 17 is stored as 1.
            if (x & 1) b = uint8_t((b & 0xF0) | (index & 0x0F));
            else b = uint8_t((b & 0x0F) | ((index & 0x0F) << 4));
            break;
        }
        default: {
            uint8_t& b = row[x >> 3];
            const uint8_t mask = uint8_t(0x80 >> (x & 7));
            // Only this pixel's bit changes; the other seven pixels in the byte stay.
            b = (index & 1) ? uint8_t(b | mask) : uint8_t(b & ~mask);
            break;
        }
    }
}

CxPaletteEntry CxImage::GetPixelColor(int64_t x, int64_t y) const {
    if (!IsValid() || x < 0 || y < 0 || x >= m_width || y >= m_height) return {};
    if (m_bpp == 24) {
        const uint8_t* p = m_pixels.Data() + size_t(y) * m_rowBytes + size_t(x) * 3;
        // Pixels are stored blue, green, red, the order of the entry's first three fields.
        return CxPaletteEntry{p[0], p[1], p[2], 0};
    }
    CxPaletteEntry c = GetPaletteColor(GetPixelIndex(x, y));
    // Cleared so that colours from a palette come out in the same form as those of 24-bit pixels.
    c.reserved = 0;
    return c;
}

void CxImage::SetPixelColor(int64_t x, int64_t y, CxPaletteEntry c) {
    if (!IsValid() || x < 0 || y < 0 || x >= m_width || y >= m_height) return;
    if (m_bpp == 24) {
        uint8_t* p = m_pixels.Data() + size_t(y) * m_rowBytes + size_t(x) * 3;
        p[0] = c.blue;
        p[1] = c.green;
        p[2] = c.red;
        return;
    }
    // The palette is not extended: a paletted picture takes the closest colour it already has, so
    // reading the pixel back may give another colour than the one set.
    SetPixelIndex(x, y, GetNearestIndex(c));
}

bool CxImage::IncreaseBpp(uint32_t bpp) {
    if (!IsValid() || (bpp != 8 && bpp != 24)) return false;
    // A picture already at or above the depth counts as success and stays as it is, so asking for
    // 8 on a 24-bit picture leaves it at 24.
    if (m_bpp >= bpp) return true;
    CxImage out;
    if (!out.Create(m_width, m_height, bpp)) return false;
    if (bpp == 8) {
        // Indexes are carried over unchanged, so the old entries keep their places at the front of
        // the 256.
        out.SetPalette(GetPalette(), GetNumColors());
        for (uint32_t y = 0; y < m_height; ++y) {
            uint8_t* dst = out.GetBits(y);
            for (uint32_t x = 0; x < m_width; ++x) dst[x] = GetPixelIndex(x, y);
        }
    } else {
        for (uint32_t y = 0; y < m_height; ++y) {
            uint8_t* dst = out.GetBits(y);
            const uint8_t* src = GetBits(y);
            if (m_bpp == 8) {
                const CxPaletteEntry* palette = m_palette.data();
                for (uint32_t x = 0; x < m_width; ++x, dst += 3) {
                    // A byte cannot exceed the last of 256 entries, so the lookup needs no check.
                    const CxPaletteEntry c = palette[src[x]];
                    dst[0] = c.blue;
                    dst[1] = c.green;
                    dst[2] = c.red;
                }
                continue;
            }
            for (uint32_t x = 0; x < m_width; ++x) {
                const CxPaletteEntry& c = m_palette[GetPixelIndex(x, y)];
                dst[3 * x] = c.blue;
                dst[3 * x + 1] = c.green;
                dst[3 * x + 2] = c.red;
            }
        }
    }
    // The transparent index still means the same entry at 8 bits; 24-bit pixels have no indexes
    // for it to refer to.
    out.m_transIndex = (bpp == 8) ? m_transIndex : -1;
    out.m_jpegQuality = m_jpegQuality;
    out.m_xdpi = m_xdpi;
    out.m_ydpi = m_ydpi;
    Transfer(out);
    return true;
}

// Right and bottom are exclusive, and edges outside the picture are pulled in: left -10 and right
// 30 give columns 0 to 29. When nothing remains the result is false and out is not touched.
bool CxImage::Crop(int64_t left, int64_t top, int64_t right, int64_t bottom, CxImage* out) const {
    if (!out) return false;
    if (!IsValid()) return false;
    left = std::clamp<int64_t>(left, 0, m_width);
    right = std::clamp<int64_t>(right, 0, m_width);
    top = std::clamp<int64_t>(top, 0, m_height);
    bottom = std::clamp<int64_t>(bottom, 0, m_height);
    if (right <= left || bottom <= top) return false;
    const uint32_t w = uint32_t(right - left), h = uint32_t(bottom - top);
    CxImage tmp;
    if (!tmp.Create(w, h, m_bpp)) return false;
    tmp.m_palette = m_palette;
    tmp.m_transIndex = m_transIndex;
    tmp.m_jpegQuality = m_jpegQuality;
    tmp.m_xdpi = m_xdpi;
    tmp.m_ydpi = m_ydpi;
    for (uint32_t y = 0; y < h; ++y) {
        // Picture row (top + y) lives in storage row m_height - 1 - (top + y).
        const uint32_t srcRow = m_height - 1 - uint32_t(top + y);
        // Both rows run downwards as y grows. Cropping rows 2 to 5 out of 10 copies storage row 7
        // to 2, 6 to 1 and 5 to 0.
        const uint32_t dstRow = h - 1 - y;
        if (m_bpp >= 8) {
            const size_t bytes = size_t(m_bpp / 8);
            std::memcpy(tmp.GetBits(dstRow), GetBits(srcRow) + size_t(left) * bytes, size_t(w) * bytes);
        } else {
            // The left edge may fall inside a byte at these depths, so pixels are moved one by
            // one.
            for (uint32_t x = 0; x < w; ++x) tmp.SetPixelIndex(x, dstRow, GetPixelIndex(left + x, srcRow));
        }
    }
    out->Transfer(tmp);
    return true;
}

bool CxImage::Crop(int64_t left, int64_t top, int64_t right, int64_t bottom) {
    CxImage tmp;
    if (!static_cast<const CxImage*>(this)->Crop(left, top, right, bottom, &tmp)) return false;
    Transfer(tmp);
    return true;
}

// The margins are added around the picture and filled with the colour. With out null the picture
// itself is replaced, otherwise it stays unchanged.
bool CxImage::Expand(uint32_t left, uint32_t top, uint32_t right, uint32_t bottom, CxPaletteEntry colour,
                     CxImage* out) {
    if (!IsValid()) return false;
    // Summed in 64 bits so that a size past 32 bits is refused rather than wrapped.
    const uint64_t w = uint64_t(m_width) + left + right;
    const uint64_t h = uint64_t(m_height) + top + bottom;
    if (w > 0xFFFFFFFFu || h > 0xFFFFFFFFu) return false;
    CxImage tmp;
    if (!tmp.Create(uint32_t(w), uint32_t(h), m_bpp)) return false;
    tmp.m_palette = m_palette;
    tmp.m_transIndex = m_transIndex;
    tmp.m_jpegQuality = m_jpegQuality;
    tmp.m_xdpi = m_xdpi;
    tmp.m_ydpi = m_ydpi;
    // Fill the canvas.
    if (m_bpp == 24) {
        for (uint32_t y = 0; y < tmp.m_height; ++y) {
            uint8_t* p = tmp.GetBits(y);
            for (uint32_t x = 0; x < tmp.m_width; ++x) {
                p[3 * x] = colour.blue;
                p[3 * x + 1] = colour.green;
                p[3 * x + 2] = colour.red;
            }
        }
    } else {
        // Paletted pictures get the closest colour in their palette, which need not be the exact
        // one asked for.
        const uint8_t index = GetNearestIndex(colour);
        if (m_bpp == 8) {
            std::memset(tmp.m_pixels.Data(), index, size_t(tmp.m_pixels.Size()));
        } else {
            for (uint32_t y = 0; y < tmp.m_height; ++y)
                for (uint32_t x = 0; x < tmp.m_width; ++x) tmp.SetPixelIndex(x, y, index);
        }
    }
    // Copy the picture: its storage rows sit `bottom` rows above the canvas's bottom.
    for (uint32_t y = 0; y < m_height; ++y) {
        // With 4 rows, bottom 3 and top 2, the canvas has 9 rows: the picture fills storage rows 3
        // to 6, leaving 0 to 2 below and 7 and 8 above.
        const uint32_t dstRow = y + bottom;
        if (m_bpp >= 8) {
            const size_t bytes = size_t(m_bpp / 8);
            std::memcpy(tmp.GetBits(dstRow) + size_t(left) * bytes, GetBits(y), size_t(m_width) * bytes);
        } else {
            for (uint32_t x = 0; x < m_width; ++x) tmp.SetPixelIndex(left + x, dstRow, GetPixelIndex(x, y));
        }
    }
    // Handed over only after the last read of this picture, so out may even point to it.
    if (out) out->Transfer(tmp);
    else Transfer(tmp);
    return true;
}

// Rounds to the nearest whole number: 96 dpi is 3779.53 pixels per metre and gives 3780.
uint32_t CxImage::DpiToPixelsPerMetre(uint32_t dpi) {
    return uint32_t(std::floor(double(dpi) * 39.37007874015748 + 0.5));
}

// Rounding here as well brings usual values back unchanged: 3780 is 96.01 dpi and gives 96.
uint32_t CxImage::PixelsPerMetreToDpi(uint32_t ppm) {
    return uint32_t(std::floor(double(ppm) / 39.37007874015748 + 0.5));
}
