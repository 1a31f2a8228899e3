// One encoder and one decoder per format, named by the format table's rows (PictureFormats.h),
// through which CxImage::Encode/Decode/Load/Save reach them. Encoders never throw. Into a
// sink they stop at the first refused write and leave what was written for the caller to
// discard, noting on the sink why (memory, the encoder's own words). Into a vector they append
// nothing on failure (out is cleared) and say why.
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

bool EncodeGif(const CxImage& image, ByteSink& out);
bool EncodeBmp(const CxImage& image, ByteSink& out);
bool EncodePng(const CxImage& image, ByteSink& out);
bool EncodeJpeg(const CxImage& image, ByteSink& out);
// libtiff moves about in what it writes: the sink must be able to go back.
bool EncodeTiff(const CxImage& image, ByteSink& out);

// Any sink encoder into a vector.
Status EncodeIntoVector(bool (*encode)(const CxImage&, ByteSink&), const CxImage& image, std::vector<uint8_t>& out);
Status EncodeGif(const CxImage& image, std::vector<uint8_t>& out);
Status EncodeBmp(const CxImage& image, std::vector<uint8_t>& out);
Status EncodePng(const CxImage& image, std::vector<uint8_t>& out);
Status EncodeJpeg(const CxImage& image, std::vector<uint8_t>& out);
Status EncodeTiff(const CxImage& image, std::vector<uint8_t>& out);

Status DecodeGif(CxImage& image, ByteSource& source, ReaderWarnings* warnings = nullptr);
Status DecodeBmp(CxImage& image, ByteSource& source, ReaderWarnings* warnings = nullptr);
Status DecodePng(CxImage& image, ByteSource& source, ReaderWarnings* warnings = nullptr);
Status DecodeJpeg(CxImage& image, ByteSource& source, ReaderWarnings* warnings = nullptr);
Status DecodeTiff(CxImage& image, ByteSource& source, ReaderWarnings* warnings = nullptr);
Status DecodeIco(CxImage& image, ByteSource& source, ReaderWarnings* warnings = nullptr);
