// One encoder and one decoder per format; CxImage::Encode/Decode/Load/Save dispatch to these.
// Encoders never throw. Into a vector they append nothing on failure (out is cleared) and say
// why; into a sink they stop at the first refused write and leave what was written for the
// caller to discard, noting on the sink when memory ran out.
// Decoders fill `image` (replacing what it held) or leave it empty and say why: NotAPicture
// when the data are not of their format at all, else what went wrong. They read their source
// as they decode, so a file is never copied whole into memory (ICO entries excepted: icons
// are small by nature). A picture given from damaged data adds what was mended to warnings
// (may be null).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "imagekit/ReaderWarnings.h"
#include "imagekit/Status.h"

class ByteSink;
class ByteSource;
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

Status DecodeGif(CxImage& image, ByteSource& source, ReaderWarnings* warnings = nullptr);
Status DecodeBmp(CxImage& image, ByteSource& source, ReaderWarnings* warnings = nullptr);
Status DecodePng(CxImage& image, ByteSource& source, ReaderWarnings* warnings = nullptr);
Status DecodeJpeg(CxImage& image, ByteSource& source, ReaderWarnings* warnings = nullptr);
Status DecodeTiff(CxImage& image, ByteSource& source, ReaderWarnings* warnings = nullptr);
Status DecodeIco(CxImage& image, ByteSource& source, ReaderWarnings* warnings = nullptr);
