// One encoder and one decoder per format; CxImage::Encode/Decode/Load/Save dispatch to these.
// Encoders append nothing on failure (out is cleared) and never throw.
// Decoders fill `image` (replacing what it held) or return false leaving it empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class CxImage;

bool EncodeGif(const CxImage& image, std::vector<uint8_t>& out);
bool EncodeBmp(const CxImage& image, std::vector<uint8_t>& out);
bool EncodePng(const CxImage& image, std::vector<uint8_t>& out);
bool EncodeJpeg(const CxImage& image, std::vector<uint8_t>& out);
bool EncodeTiff(const CxImage& image, std::vector<uint8_t>& out);

bool DecodeGif(CxImage& image, const uint8_t* data, size_t size);
bool DecodeBmp(CxImage& image, const uint8_t* data, size_t size);
bool DecodePng(CxImage& image, const uint8_t* data, size_t size);
bool DecodeJpeg(CxImage& image, const uint8_t* data, size_t size);
bool DecodeTiff(CxImage& image, const uint8_t* data, size_t size);
bool DecodeIco(CxImage& image, const uint8_t* data, size_t size);
