/*
 * Loads a picture in full and fills in a description from the decoded image, then settles its type
 * name from the file's content and name. A failed load returns before any size or type is set.
 */
#include "engine/PictureDescription.h"

#include <cstdio>

#include "imagekit/CxImage.h"
#include "imagekit/NativeFile.h"
#include "imagekit/PictureFormats.h"
#include "imagekit/PictureTypes.h"
#include "readers/ImageLoader.h"
#include "readers/Ozf2Reader.h"
#include "readers/OzfVariants.h"

namespace {

// What a picture the image kit reads is called: by its first bytes, else by its extension.
std::string KitTypeName(const std::string& path) {
    uint8_t head[16] = {};
    size_t n = 0;
    if (std::FILE* f = OpenFile(path, "rb")) {
        n = std::fread(head, 1, sizeof head, f);
        std::fclose(f);
    }
    // A file that cannot be opened leaves n at 0, and the type then rests on the extension.
    const int sniffed = SniffImageType(head, n);
    const int type = sniffed != ImageTypeUnknown ? sniffed : ImageTypeForName(path);
    // A type taken from the extension alone is believed only for ICO; a ".png" file whose first
    // bytes are not recognised is called just "picture".
    for (const PictureFormat& format : kPictureFormats)
        if (format.type == type && (sniffed != ImageTypeUnknown || type == ImageTypeIco)) return std::string(format.description);
    return "picture";
}

}  // namespace

Status DescribePicture(const std::string& path, PictureInfo& info, ReaderWarnings& warnings) {
    info = PictureInfo{};
    info.path = path;
    CxImage image;
    if (Status loaded = LoadImageFile(path, image, nullptr, false, {}, &warnings, &info.chartInfo); !loaded)
        return loaded;
    info.width = image.GetWidth();
    info.height = image.GetHeight();
    info.bpp = image.GetBpp();
    info.paletteSize = image.GetNumColors();
    const ImageReaderKind kind = ReaderKindForName(path);
    // The order matters, as each later step overrides the one before: the image kit's name, then
    // the map format of the reader chosen by file name, then the OZF variant found for the path.
    info.type = KitTypeName(path);
    for (const MapFormat& format : kMapFormats)
        if (format.reader == kind) {
            info.type = std::string(format.description);
            break;
        }
    if (const OzfVariant variant = OzfMapVariant(path); variant != OzfVariant::None) info.type = OzfVariantName(variant);
    info.chart = kind == ImageReaderKind::BsbChart;
    return Status();
}
