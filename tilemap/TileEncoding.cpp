// How tiles and the preview are brought to the output's depth and encoded.
#include <algorithm>
#include <cstring>
#include <new>

#include "colour/PaletteMapping.h"
#include "imagekit/PictureFormats.h"
#include "tilemap/TileMapLayout.h"
#include "tilemap/TileMapWriter.h"

using namespace zmt2;

namespace {

int TileType(const PictureFormat* format) { return format ? format->type : ImageTypeUnknown; }

}  // namespace

bool CTileMapWriter::IsIndexedOutput() const {
    const PictureFormat* format = WritableFormat(int(m_settings.EncoderCode));
    return (format && format->tileDepth == TileDepth::Always8) || m_settings.ColorDepth == ColorDepth8;
}

uint32_t CTileMapWriter::PrefixLength() const {
    return SharedPrefixLength(TileType(WritableFormat(int(m_settings.EncoderCode))), IsIndexedOutput());
}

bool CTileMapWriter::BestColours() const {
    return IsIndexedOutput() && m_settings.ColourReduction == ColourBest;
}

bool CTileMapWriter::NeedsMapping(const CxImage& picture, uint32_t sourceBpp) const {
    return IsIndexedOutput() && sourceBpp == 24 && picture.GetBpp() == 24 && (m_exactMap || m_colourCache);
}

Status CTileMapWriter::UsePaletteOf(const CxImage& picture) {
    if (!m_exactMap || picture.GetBpp() != 24) return Status();
    LevelPalette palette;
    if (!m_learner->Learn(picture, palette)) return Status(Reason::PaletteNotLearned);
    UseLearnedPalette(palette, picture);
    return Status();
}

void CTileMapWriter::UseLearnedPalette(const LevelPalette& palette, const CxImage& picture) {
    std::copy(palette.entries, palette.entries + 256, m_palette);
    m_paletteCount = 256;
    m_exactMap->SetPalette(palette.entries, palette.count, palette.manyColours);
    // The smallest levels are not dithered: their 256 colours come so close to their few
    // pixels that spreading the error only adds noise.
    m_ditherLevel = m_settings.Dither != 0 && uint64_t(picture.GetWidth()) * picture.GetHeight() > kLeastDitheredPixels;
}

void CTileMapWriter::PrepareForEncoding(CxImage& picture, uint32_t sourceBpp, bool isTile) {
    if (NeedsMapping(picture, sourceBpp)) {
        if (m_exactMap) m_exactMap->MapPicture(picture, m_ditherLevel);
        else MapImageToPalette(picture, 256, m_palette, m_colourCache, nullptr);
    }
    FinishPreparing(picture, isTile);
}

void CTileMapWriter::FinishPreparing(CxImage& picture, bool isTile) const {
    const PictureFormat* format = WritableFormat(int(m_settings.EncoderCode));
    if (format && format->encodedDepth == EncodedDepth::TrueColour && picture.GetBpp() != 24) picture.IncreaseBpp(24);
    picture.SetJpegQuality(uint8_t(m_settings.JpegQuality & 0xFF));
    if (isTile) {
        picture.SetTransIndex(-1);
        // A tile is a new picture: the source's own resolution does not travel into it.
        picture.SetXDPI(CxImage::kDefaultDpi);
        picture.SetYDPI(CxImage::kDefaultDpi);
    }
}

Status CTileMapWriter::EncodePicture(const CxImage& picture, std::vector<uint8_t>& workingBuffer) const {
    // The encoders fill the buffer itself, so its memory serves tile after tile.
    Status encoded = picture.Encode(workingBuffer, TileType(WritableFormat(int(m_settings.EncoderCode))));
    if (encoded && workingBuffer.empty()) encoded = Status(Reason::CannotEncode);
    return encoded;
}
