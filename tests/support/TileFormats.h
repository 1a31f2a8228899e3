// The tile format codes the tests name, found by name in the format table, so that they follow
// the table's order.
#pragma once

#include <cstdint>
#include <string_view>

#include "imagekit/PictureFormats.h"

namespace testdata {

consteval uint32_t TileFormatCode(std::string_view name) {
    uint32_t code = 0;
    for (const PictureFormat& format : kPictureFormats) {
        if (!format.writable) continue;
        if (format.name == name) return code;
        ++code;
    }
    throw "no writable format of that name";
}

}  // namespace testdata

inline constexpr uint32_t EncoderGif = testdata::TileFormatCode("gif");
inline constexpr uint32_t EncoderJpeg = testdata::TileFormatCode("jpeg");
inline constexpr uint32_t EncoderPng = testdata::TileFormatCode("png");
inline constexpr uint32_t EncoderBmp = testdata::TileFormatCode("bmp");
inline constexpr uint32_t EncoderTiff = testdata::TileFormatCode("tiff");
