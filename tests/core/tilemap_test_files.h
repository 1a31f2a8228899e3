// Test helpers for ZMT2 files: a byte-level parser written apart from the product's own
// records, decoders for tiles built directly on libpng, giflib and libjpeg (plus a small
// BMP parser), and a builder of hand-made files for the reader.
#pragma once

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace zmt2test {

// Reads a little-endian value, so bytes 01 01 00 00 give 257. A read past the end yields
// 0xDEADBEEF instead of failing, which makes a truncated file show up as a wrong number in the
// test output.
inline uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
    if (at + 4 > b.size()) return 0xDEADBEEF;
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// Writes the low byte first, matching U32. There is no range check: the caller must have grown b
// to at least at + 4 bytes.
inline void SetU32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// The ten fields stand in the order they have in the file, four bytes each, which makes a record
// 40 bytes long.
struct Level {
    uint32_t zoom, prefixOffset, prefixLength, indexOffset, firstTileEntry, entryCount, tileWidth, tileHeight,
        tilesAcross, tilesDown;
};

inline Level LevelAt(const std::vector<uint8_t>& file, size_t at) {
    Level l{};
    // The pointer table fixes which field receives which word: entry i is read from at + 4 * i.
    // Its order has to stay that of the file, whatever happens to the order of declaration in
    // Level.
    uint32_t* f[] = {&l.zoom,      &l.prefixOffset, &l.prefixLength, &l.indexOffset, &l.firstTileEntry,
                     &l.entryCount, &l.tileWidth,    &l.tileHeight,   &l.tilesAcross, &l.tilesDown};
    for (int i = 0; i < 10; ++i) *f[i] = U32(file, at + 4 * i);
    return l;
}

// Level record i of the level table (offset 444).
inline Level Record(const std::vector<uint8_t>& file, int i) { return LevelAt(file, 444 + 40 * size_t(i)); }

struct Entry {
    uint32_t offset, length;
};

// e counts from the start of the level's index table, so the 16 entries before the tiles are
// included: 0 is the preview and 16 the first tile. Each entry is an offset from the start of the
// file followed by a length.
inline Entry IndexEntryOf(const std::vector<uint8_t>& file, const Level& l, uint32_t e) {
    return Entry{U32(file, l.indexOffset + 8 * size_t(e)), U32(file, l.indexOffset + 8 * size_t(e) + 4)};
}

// Prefix followed by the tile's body; empty when anything lies outside the file.
inline std::vector<uint8_t> TileBytes(const std::vector<uint8_t>& file, const Level& l, uint32_t r, uint32_t c) {
    // Tiles are numbered row by row. With 3 tiles across and the first tile at entry 16, row 1,
    // column 2 is entry 16 + 3 + 2 = 21.
    const Entry e = IndexEntryOf(file, l, l.firstTileEntry + r * l.tilesAcross + c);
    // The sums are made in 64 bits because two 32-bit values could wrap and pass the test. An
    // entry read from beyond the file holds 0xDEADBEEF twice and is turned away here too.
    if (uint64_t(l.prefixOffset) + l.prefixLength > file.size() || uint64_t(e.offset) + e.length > file.size())
        return {};
    std::vector<uint8_t> out(file.begin() + l.prefixOffset, file.begin() + l.prefixOffset + l.prefixLength);
    out.insert(out.end(), file.begin() + e.offset, file.begin() + e.offset + e.length);
    return out;
}

// A decoded picture as top-down RGB triples; palette formats also give indices and palette.
struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    // Lets the tests compare single colours, and whole palettes as vectors, with EXPECT_EQ.
    bool operator==(const Rgb&) const = default;
};

// The decoders set ok as their last step. While it is false the other fields may be partly filled
// and must not be relied on.
struct Decoded {
    bool ok = false;
    uint32_t width = 0, height = 0;
    std::vector<Rgb> pixels;         // width * height, top row first
    std::vector<uint8_t> indices;    // palette formats only
    std::vector<Rgb> palette;        // palette formats only
    int components = 0;              // JPEG only
    int bitDepth = 0, colourType = -1;  // PNG only
    // Not range-checked: needs ok, x < width and y < height.
    Rgb at(uint32_t x, uint32_t y) const { return pixels[size_t(y) * width + x]; }
};

inline Decoded DecodePngDirect(const std::vector<uint8_t>& bytes) {
    Decoded d;
    // 33 bytes are the 8-byte signature plus the complete IHDR chunk (4 length, 4 type, 13 data, 4
    // CRC). Bit depth and colour type are taken from the raw header because the conversion to RGB
    // below hides how the tile was stored.
    if (bytes.size() < 33) return d;
    d.colourType = bytes[25];
    d.bitDepth = bytes[24];
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return d;
    // Makes libpng expand palette and grey pictures to three bytes per pixel. The indices are lost
    // by this, so Decoded::indices stays empty for a PNG.
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) {
        png_image_free(&image);
        return d;
    }
    d.width = image.width;
    d.height = image.height;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) d.pixels.push_back(Rgb{rgb[i], rgb[i + 1], rgb[i + 2]});
    // Palette straight from the PLTE chunk, which follows IHDR at offset 33.
    if (d.colourType == 3 && bytes.size() > 41 && std::memcmp(&bytes[37], "PLTE", 4) == 0) {
        // The chunk length is big-endian, unlike the numbers U32 reads. The type follows at 37 and
        // the colours at 41.
        const uint32_t n = (uint32_t(bytes[33]) << 24 | uint32_t(bytes[34]) << 16 | uint32_t(bytes[35]) << 8 | bytes[36]);
        // Bounded by the chunk length as well as by the end of the data; a length of 768 gives 256
        // colours.
        for (uint32_t i = 0; i + 2 < n && 41 + i + 2 < bytes.size(); i += 3)
            d.palette.push_back(Rgb{bytes[41 + i], bytes[42 + i], bytes[43 + i]});
    }
    d.ok = true;
    return d;
}

// Read position for GifRead. The bytes are borrowed and have to outlive the decoding.
struct GifSource {
    const std::vector<uint8_t>* bytes;
    size_t at;
};

inline int GifRead(GifFileType* gif, GifByteType* out, int length) {
    auto* src = static_cast<GifSource*>(gif->UserData);
    // Near the end fewer bytes than asked for are copied, and the short count returned tells
    // giflib that the data ran out.
    const size_t n = std::min(size_t(length), src->bytes->size() - src->at);
    std::memcpy(out, src->bytes->data() + src->at, n);
    src->at += n;
    return int(n);
}

inline Decoded DecodeGifDirect(const std::vector<uint8_t>& bytes) {
    Decoded d;
    GifSource src{&bytes, 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&src, GifRead, &error);
    if (!gif) return d;
    // Needs a global colour map, since the palette is taken from there. Just the first image of
    // the file is looked at.
    if (DGifSlurp(gif) == GIF_OK && gif->ImageCount >= 1 && gif->SColorMap) {
        const SavedImage& image = gif->SavedImages[0];
        d.width = uint32_t(gif->SWidth);
        d.height = uint32_t(gif->SHeight);
        for (int i = 0; i < gif->SColorMap->ColorCount; ++i) {
            const GifColorType& c = gif->SColorMap->Colors[i];
            d.palette.push_back(Rgb{c.Red, c.Green, c.Blue});
        }
        // The first image must fill the whole screen; otherwise RasterBits would not hold width *
        // height indices and the copy below would run past it.
        if (image.ImageDesc.Left == 0 && image.ImageDesc.Top == 0 && uint32_t(image.ImageDesc.Width) == d.width &&
            uint32_t(image.ImageDesc.Height) == d.height) {
            d.indices.assign(image.RasterBits, image.RasterBits + size_t(d.width) * d.height);
            // An index beyond the palette becomes black instead of reading outside it.
            for (uint8_t i : d.indices) d.pixels.push_back(i < d.palette.size() ? d.palette[i] : Rgb{});
            d.ok = true;
        }
    }
    // Closing frees the images and the colour map, so everything needed has been copied into d by
    // now.
    DGifCloseFile(gif, &error);
    return d;
}

// mgr has to stay the first member: JpegFail casts the jpeg_error_mgr pointer libjpeg hands it
// back to JpegError.
struct JpegError {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

// libjpeg's standard error_exit ends the process. Jumping back to the setjmp in DecodeJpegDirect
// turns a bad tile into ok == false.
inline void JpegFail(j_common_ptr info) { longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1); }

inline Decoded DecodeJpegDirect(const std::vector<uint8_t>& bytes) {
    Decoded d;
    jpeg_decompress_struct info;
    JpegError err;
    info.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = JpegFail;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&info);
        d.ok = false;
        return d;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes.data(), (unsigned long)bytes.size());
    jpeg_read_header(&info, TRUE);
    // Taken from the file's header, so it tells how many components are stored, not the three that
    // are put out.
    d.components = info.num_components;
    // Must come after jpeg_read_header, which sets the default output space, and before
    // jpeg_start_decompress, which acts on it.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    d.width = info.output_width;
    d.height = info.output_height;
    std::vector<uint8_t> row(size_t(d.width) * 3);
    while (info.output_scanline < info.output_height) {
        JSAMPROW rows[1] = {row.data()};
        jpeg_read_scanlines(&info, rows, 1);
        for (uint32_t x = 0; x < d.width; ++x) d.pixels.push_back(Rgb{row[3 * x], row[3 * x + 1], row[3 * x + 2]});
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    d.ok = true;
    return d;
}

// Uncompressed 8- and 24-bit BMP, bottom-up, as the writer's tiles are.
inline Decoded DecodeBmpDirect(const std::vector<uint8_t>& b) {
    Decoded d;
    // 54 bytes are the 14-byte file header and the 40-byte information header.
    if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') return d;
    const uint32_t dataOffset = U32(b, 10);
    const int32_t width = int32_t(U32(b, 18)), height = int32_t(U32(b, 22));
    const uint32_t bpp = uint32_t(b[28]) | uint32_t(b[29]) << 8;
    // A negative height would mean rows stored top-down, and a non-zero value at 30 a compressed
    // bitmap; neither is handled.
    if (width <= 0 || height <= 0 || (bpp != 8 && bpp != 24) || U32(b, 30) != 0) return d;
    // Rows are padded to a multiple of four bytes: 170 pixels of 24 bits take 510 bytes and are
    // stored as 512.
    const size_t rowBytes = (size_t(width) * bpp / 8 + 3) / 4 * 4;
    if (dataOffset + rowBytes * size_t(height) > b.size()) return d;
    if (bpp == 8) {
        // The palette fills the space up to the pixel data, so data at 1078 means (1078 - 54) / 4
        // = 256 entries. Each is stored blue, green, red, reserved.
        for (uint32_t i = 0; i < 256 && 54 + 4 * i + 3 < dataOffset; ++i)
            d.palette.push_back(Rgb{b[56 + 4 * i], b[55 + 4 * i], b[54 + 4 * i]});
    }
    d.width = uint32_t(width);
    d.height = uint32_t(height);
    // The last stored row is the top one; going backwards yields the top-down order of Decoded.
    for (int32_t y = height - 1; y >= 0; --y) {
        const uint8_t* row = &b[dataOffset + size_t(y) * rowBytes];
        for (int32_t x = 0; x < width; ++x) {
            if (bpp == 24) {
                d.pixels.push_back(Rgb{row[3 * x + 2], row[3 * x + 1], row[3 * x]});
            } else {
                d.indices.push_back(row[x]);
                d.pixels.push_back(row[x] < d.palette.size() ? d.palette[row[x]] : Rgb{});
            }
        }
    }
    d.ok = true;
    return d;
}

// Runs libpng's one-call writer twice: for the size, then into a buffer of that size.
inline std::vector<uint8_t> WritePngToMemory(png_image& image, const void* pixels, const void* colourMap) {
    png_alloc_size_t size = 0;
    // A null buffer asks for the size alone. The row stride of 0 tells libpng that the rows are
    // packed without padding.
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels, 0, colourMap)) return {};
    std::vector<uint8_t> out(size);
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels, 0, colourMap)) return {};
    // The second call puts the number of bytes really written into size.
    out.resize(size);
    return out;
}

// Encodes top-down RGB pixels as a PNG with libpng, for hand-made files.
inline std::vector<uint8_t> EncodePngDirect(uint32_t width, uint32_t height, const std::vector<Rgb>& pixels) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb;
    // pixels must hold width * height entries; the count is not checked.
    for (const Rgb& p : pixels) rgb.insert(rgb.end(), {p.r, p.g, p.b});
    return WritePngToMemory(image, rgb.data(), nullptr);
}

// Encodes top-down palette indices as a colour-mapped PNG with libpng; a palette of 2 or
// 16 entries gives a 1- or 4-bit file.
inline std::vector<uint8_t> EncodePalettePngDirect(uint32_t width, uint32_t height, const std::vector<Rgb>& palette,
                                                   const std::vector<uint8_t>& indices) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGB_COLORMAP;
    // The entry count decides the bit depth libpng chooses, so the palette is passed at its real
    // length and not padded.
    image.colormap_entries = png_uint_32(palette.size());
    std::vector<uint8_t> colours;
    for (const Rgb& p : palette) colours.insert(colours.end(), {p.r, p.g, p.b});
    return WritePngToMemory(image, indices.data(), colours.data());
}

// Assembles a one-level file from whole tile pictures (no shared prefix) and a preview.
inline std::vector<uint8_t> BuildFile(uint32_t version, uint32_t pictureWidth, uint32_t pictureHeight, uint32_t tileWidth,
                                      uint32_t tileHeight, uint32_t across, uint32_t down,
                                      const std::vector<std::vector<uint8_t>>& tiles,
                                      const std::vector<uint8_t>& preview) {
    // The first 16 entries of the index table are not tiles: entry 0 is the preview and the others
    // stay zero.
    const uint32_t entryCount = across * down + 16;
    // resize + memcpy rather than insert: GCC 12 warns falsely about insert here.
    auto append = [](std::vector<uint8_t>& to, const std::vector<uint8_t>& bytes) {
        const size_t at = to.size();
        to.resize(at + bytes.size());
        if (!bytes.empty()) std::memcpy(to.data() + at, bytes.data(), bytes.size());
    };
    // 444 bytes of header and 16 level records of 40 bytes make 1084. The preview follows
    // directly.
    std::vector<uint8_t> f(1084, 0);
    append(f, preview);
    const uint32_t indexOffset = uint32_t(f.size());
    f.resize(f.size() + 8 * size_t(entryCount), 0);
    SetU32(f, indexOffset, 1084);
    SetU32(f, indexOffset + 4, uint32_t(preview.size()));
    const uint32_t prefixOffset = uint32_t(f.size());
    // tiles is expected row by row, with at most across * down pictures; a longer list would write
    // entries beyond the table. Missing tiles leave zero entries.
    for (size_t i = 0; i < tiles.size(); ++i) {
        SetU32(f, indexOffset + 8 * (16 + i), uint32_t(f.size()));
        SetU32(f, indexOffset + 8 * (16 + i) + 4, uint32_t(tiles[i].size()));
        append(f, tiles[i]);
    }
    const uint32_t level[10] = {10000, prefixOffset, 0, indexOffset, 16, entryCount, tileWidth, tileHeight, across, down};
    for (int i = 0; i < 10; ++i) SetU32(f, 444 + 4 * size_t(i), level[i]);
    // Repeats record 0 without its zoom value (nine fields, 36 bytes) in the header, so it has to
    // run after the record is written.
    std::memcpy(&f[12], &f[448], 36);
    SetU32(f, 0, 0x4D47564F);
    SetU32(f, 4, version);
    SetU32(f, 8, 444);
    SetU32(f, 48, pictureWidth);
    SetU32(f, 52, pictureHeight);
    SetU32(f, 56, 444);
    SetU32(f, 60, 16);
    return f;
}

}  // namespace zmt2test
