// The MJP mosaic reader: piece records, decoding and pasting of every piece.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "imagekit/CxImage.h"
#include "readers/MjpReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The mosaic's size comes straight from the header, so nearly every mutation asks for a
    // white canvas of up to the pixel bound before any record is looked at. Those inputs only
    // exercise the allocation (tested on its own) and would take the fuzzer's time from the
    // records and pieces; mosaics above 16 M pixels are left out.
    if (size >= 24 && uint64_t(fuzzsupport::LittleEndian32(data + 16)) * fuzzsupport::LittleEndian32(data + 20) > (uint64_t(1) << 24)) return 0;
    fuzzsupport::TempInputFile file(data, size, ".mjp");
    CxImage image;
    if (LoadMjp(image, file.path())) fuzzsupport::TouchRows(image);
    return 0;
}
