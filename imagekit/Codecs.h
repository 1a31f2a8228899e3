// One encoder and one decoder per format; CxImage::Encode/Decode/Load/Save dispatch to these.
// Encoders never throw. Into a vector they append nothing on failure (out is cleared); into a
// sink they stop at the first refused write and leave what was written for the caller to discard.
// Decoders fill `image` (replacing what it held) or return false leaving it empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class ByteSink;
class CxImage;
class FileSink;

bool EncodeGif(const CxImage& image, ByteSink& out);
bool EncodeBmp(const CxImage& image, ByteSink& out);
bool EncodePng(const CxImage& image, ByteSink& out);
bool EncodeJpeg(const CxImage& image, ByteSink& out);

bool EncodeGif(const CxImage& image, std::vector<uint8_t>& out);
bool EncodeBmp(const CxImage& image, std::vector<uint8_t>& out);
bool EncodePng(const CxImage& image, std::vector<uint8_t>& out);
bool EncodeJpeg(const CxImage& image, std::vector<uint8_t>& out);
bool EncodeTiff(const CxImage& image, std::vector<uint8_t>& out);
// libtiff moves about in what it writes, so a TIFF file is written through the file itself.
bool EncodeTiff(const CxImage& image, FileSink& file);

bool DecodeGif(CxImage& image, const uint8_t* data, size_t size);
bool DecodeBmp(CxImage& image, const uint8_t* data, size_t size);
bool DecodePng(CxImage& image, const uint8_t* data, size_t size);
bool DecodeJpeg(CxImage& image, const uint8_t* data, size_t size);
bool DecodeTiff(CxImage& image, const uint8_t* data, size_t size);
bool DecodeIco(CxImage& image, const uint8_t* data, size_t size);
