// The picture object every part of the converter works on.
//
// Conventions the rest of the product relies on:
//  - bits per pixel 1, 4, 8 or 24; pictures of 8 bits or fewer carry a palette of
//    2, 16 or 256 entries of blue, green, red, reserved; a new picture's palette is all zero;
//  - pixel rows are stored bottom-up (storage row 0 is the picture's bottom row), each row
//    padded to a multiple of 4 bytes; 24-bit pixels are stored blue, green, red;
//  - Crop/Expand take picture coordinates from the top-left corner, while the pixel
//    index accessors take a column and a storage row and ignore positions outside;
//  - transparent index (-1 = none), JPEG quality (90 when created) and resolution
//    (96 dpi when created) travel with the picture; Transfer moves everything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "imagekit/ImageTypes.h"
#include "imagekit/PixelStorage.h"
#include "imagekit/ReaderWarnings.h"
#include "imagekit/Status.h"

struct CxPaletteEntry {
    uint8_t blue = 0;
    uint8_t green = 0;
    uint8_t red = 0;
    uint8_t reserved = 0;
};
static_assert(sizeof(CxPaletteEntry) == 4);

class StopPoll;

class CxImage {
public:
    // Resampling modes. Bilinear: bilinear interpolation, a 24-bit picture shrinking in both
    // directions is averaged instead (the preview pane). Bicubic: bicubic/area-average with
    // edge repetition (the tiled map writer).
    enum ResampleMode : int { ResampleBilinear = 0, ResampleBicubic = 2 };

    CxImage() = default;
    CxImage(const CxImage& other);
    CxImage& operator=(const CxImage& other);
    CxImage(CxImage&& other) noexcept;
    CxImage& operator=(CxImage&& other) noexcept;
    ~CxImage() = default;

    // Creates a picture; pixels cleared to zero, palette all zero. Large pixels live in a
    // temporary file (PixelStorage.h). Fails (and leaves it empty) when bpp is not 1, 4, 8 or
    // 24 or a side is 0 (NoPicture), or with the storage's reason.
    Status Create(uint32_t width, uint32_t height, uint32_t bpp);
    void Destroy();  // empty the picture
    bool IsValid() const { return !m_pixels.Empty(); }

    void Copy(const CxImage& src) { *this = src; }
    // Moves pixels, palette and settings from src into this picture; src is left empty.
    void Transfer(CxImage& src);

    uint32_t GetWidth() const { return m_width; }
    uint32_t GetHeight() const { return m_height; }
    uint32_t GetBpp() const { return m_bpp; }
    size_t GetEffWidth() const { return m_rowBytes; }  // bytes per storage row, padded
    uint64_t GetImageSize() const { return m_pixels.Size(); }
    bool PixelsInFile() const { return m_pixels.InFile(); }

    // Palette: 2, 16 or 256 entries for 1, 4 and 8 bits; none for 24 bits.
    uint32_t GetNumColors() const { return uint32_t(m_palette.size()); }
    CxPaletteEntry* GetPalette() { return m_palette.empty() ? nullptr : m_palette.data(); }
    const CxPaletteEntry* GetPalette() const { return m_palette.empty() ? nullptr : m_palette.data(); }
    // Copies min(count, GetNumColors()) entries.
    void SetPalette(const CxPaletteEntry* entries, uint32_t count);
    void SetPaletteColor(uint8_t index, uint8_t red, uint8_t green, uint8_t blue);
    CxPaletteEntry GetPaletteColor(uint8_t index) const;
    // Smallest squared distance, lowest index on ties; 0 for pictures without palette.
    uint8_t GetNearestIndex(CxPaletteEntry colour) const;

    // Storage rows [first, first + count) are about to be written (see PixelStorage).
    void PrepareRows(uint32_t first, uint32_t count);

    // Start of a storage row (0 = bottom row); nullptr outside.
    uint8_t* GetBits(uint32_t storageRow = 0);
    const uint8_t* GetBits(uint32_t storageRow = 0) const;

    // Palette index by column and storage row; out-of-range positions are ignored (get gives 0).
    uint8_t GetPixelIndex(int64_t x, int64_t storageY) const;
    void SetPixelIndex(int64_t x, int64_t storageY, uint8_t index);
    // Colour by column and storage row (palette lookup below 24 bits); reserved byte 0.
    CxPaletteEntry GetPixelColor(int64_t x, int64_t storageY) const;
    // For 24-bit pictures sets the colour, for palette pictures the nearest index.
    void SetPixelColor(int64_t x, int64_t storageY, CxPaletteEntry colour);

    // Raises 1/4-bit pictures to 8 (palette kept, the rest black) or any picture to 24 bits.
    // Does nothing when the picture already has at least that many bits.
    bool IncreaseBpp(uint32_t bpp);

    // Resamples to newWidth x newHeight into out (or in place when out is null).
    // Below 1 on either side: does nothing and fails (BadSettings). A picture that cannot be
    // made fails with the reason of its allocation (memory, the temporary file).
    // A palette picture resampled with toTrueColour gives a 24-bit result of the blended
    // colours instead of their nearest palette entries.
    Status Resample(int64_t newWidth, int64_t newHeight, int mode = ResampleBicubic, CxImage* out = nullptr,
                    bool toTrueColour = false);

    // Cuts [left,right) x [top,bottom) in top-left picture coordinates into out (or in place).
    // The rectangle is clipped to the picture; an empty result fails.
    bool Crop(int64_t left, int64_t top, int64_t right, int64_t bottom, CxImage* out = nullptr) const;
    bool Crop(int64_t left, int64_t top, int64_t right, int64_t bottom);
    // Adds margins filled with colour (palette pictures: nearest index to colour) into out
    // (or in place). Enlarging on the right and bottom is Expand(0, 0, r, b, colour).
    bool Expand(uint32_t left, uint32_t top, uint32_t right, uint32_t bottom, CxPaletteEntry colour,
                CxImage* out = nullptr);

    int32_t GetTransIndex() const { return m_transIndex; }
    void SetTransIndex(int32_t index) { m_transIndex = index; }
    uint8_t GetJpegQuality() const { return m_jpegQuality; }
    void SetJpegQuality(uint8_t q) { m_jpegQuality = q; }
    static constexpr uint32_t kDefaultDpi = 96;  // the resolution of a new picture
    uint32_t GetXDPI() const { return m_xdpi; }
    uint32_t GetYDPI() const { return m_ydpi; }
    void SetXDPI(uint32_t dpi) { m_xdpi = dpi; }
    void SetYDPI(uint32_t dpi) { m_ydpi = dpi; }
    // Resolution as the formats store it: floor(dpi * 39.37007874015748 + 0.5) pixels per metre.
    static uint32_t DpiToPixelsPerMetre(uint32_t dpi);
    static uint32_t PixelsPerMetreToDpi(uint32_t ppm);

    // Codecs. Type codes are those of ImageTypes.h. Each says why it failed.
    // Encode into a memory buffer (out cleared on failure).
    Status Encode(std::vector<uint8_t>& out, int type) const;
    // Decode from memory with that type only (fails for ImageTypeUnknown; ImageTypeAny tries all).
    Status Decode(const uint8_t* data, size_t size, int type);
    // Loads a file: tries the decoder for type, then every decoder in turn. When none accepts
    // it, the reason is the most telling one: the system's, a decoder that knew the format but
    // could not decode it (the one for type first), else NotAPicture. A picture given from
    // damaged data adds what was mended to warnings (may be null).
    Status Load(const std::string& path, int type, ReaderWarnings* warnings = nullptr);
    // Saves to a file in the given format (written whole or not at all).
    Status Save(const std::string& path, int type) const;
    // Saves into a new, empty file the caller has opened and keeps (flushed, not closed);
    // a stop asked through `stop` ends the encoding with a failure.
    Status Save(std::FILE* file, int type, StopPoll* stop = nullptr) const;

private:
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    uint32_t m_bpp = 0;
    size_t m_rowBytes = 0;
    PixelStorage m_pixels;
    std::vector<CxPaletteEntry> m_palette;
    int32_t m_transIndex = -1;
    uint8_t m_jpegQuality = 90;
    uint32_t m_xdpi = kDefaultDpi;
    uint32_t m_ydpi = kDefaultDpi;
};
