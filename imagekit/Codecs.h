// One encoder and one decoder per format; CxImage::Encode/Decode/Load/Save dispatch to these.
// Encoders never throw. Into a vector they append nothing on failure (out is cleared) and say
// why; into a sink they stop at the first refused write and leave what was written for the
// caller to discard, noting on the sink when memory ran out.
// Decoders fill `image` (replacing what it held) or leave it empty and say why: NotAPicture
// when the data are not of their format at all, else what went wrong.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "imagekit/Status.h"

class ByteSink;
class CxImage;
class FileSink;

bool EncodeGif(const CxImage& image, ByteSink& out);
bool EncodeBmp(const CxImage& image, ByteSink& out);
bool EncodePng(const CxImage& image, ByteSink& out);
bool EncodeJpeg(const CxImage& image, ByteSink& out);

Status EncodeGif(const CxImage& image, std::vector<uint8_t>& out);
Status EncodeBmp(const CxImage& image, std::vector<uint8_t>& out);
Status EncodePng(const CxImage& image, std::vector<uint8_t>& out);
Status EncodeJpeg(const CxImage& image, std::vector<uint8_t>& out);
Status EncodeTiff(const CxImage& image, std::vector<uint8_t>& out);
// libtiff moves about in what it writes, so a TIFF file is written through the file itself.
Status EncodeTiff(const CxImage& image, FileSink& file);

Status DecodeGif(CxImage& image, const uint8_t* data, size_t size);
Status DecodeBmp(CxImage& image, const uint8_t* data, size_t size);
Status DecodePng(CxImage& image, const uint8_t* data, size_t size);
Status DecodeJpeg(CxImage& image, const uint8_t* data, size_t size);
Status DecodeTiff(CxImage& image, const uint8_t* data, size_t size);
Status DecodeIco(CxImage& image, const uint8_t* data, size_t size);
