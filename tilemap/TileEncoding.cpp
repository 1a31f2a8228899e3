// How tiles and the preview are brought to the output's depth and encoded.
#include <cstring>
#include <new>

#include "colour/PaletteMapping.h"
#include "imagekit/PictureFormats.h"
#include "tilemap/TileMapWriter.h"

using namespace zmt2;

namespace {

int EncoderType(uint32_t code) {
    const PictureFormat* format = WritableFormat(int(code));
    return format ? format->type : ImageTypeUnknown;
}

}  // namespace

bool CTileMapWriter::IsIndexedOutput() const {
    return m_settings.EncoderCode == EncoderGif || m_settings.ColorDepth == ColorDepth8;
}

uint32_t CTileMapWriter::PrefixLength() const {
    if (m_settings.EncoderCode == EncoderGif) return kGifPrefixLength;
    if (m_settings.EncoderCode == EncoderPng && IsIndexedOutput()) return kPngPrefixLength;
    return 0;
}

void CTileMapWriter::PrepareForEncoding(CxImage& picture, uint32_t sourceBpp, bool isTile) {
    if (IsIndexedOutput() && sourceBpp == 24 && picture.GetBpp() == 24 && m_colourCache)
        MapImageToPalette(picture, 256, m_palette, m_colourCache, nullptr);
    if (m_settings.EncoderCode == EncoderJpeg && picture.GetBpp() != 24) picture.IncreaseBpp(24);
    picture.SetJpegQuality(uint8_t(m_settings.JpegQuality & 0xFF));
    if (isTile) {
        picture.SetTransIndex(-1);
        // A tile is a new picture: the source's own resolution does not travel into it.
        picture.SetXDPI(CxImage::kDefaultDpi);
        picture.SetYDPI(CxImage::kDefaultDpi);
    }
}

Status CTileMapWriter::EncodePicture(const CxImage& picture, std::vector<uint8_t>& workingBuffer) {
    // The encoders fill the buffer itself, so its memory serves tile after tile.
    Status encoded = picture.Encode(workingBuffer, EncoderType(m_settings.EncoderCode));
    if (encoded && workingBuffer.empty()) encoded = Status(Reason::CannotEncode);
    return encoded;
}
