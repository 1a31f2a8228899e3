#include "cli/PictureInfo.h"

#include <cstdio>

#include "cli/FileDiagnostics.h"
#include "cli/InfoCommand.h"
#include "imagekit/CxImage.h"
#include "imagekit/NativeFile.h"
#include "imagekit/PictureFormats.h"
#include "imagekit/PictureTypes.h"
#include "readers/BsbReader.h"
#include "readers/ImageLoader.h"

namespace {

// What a picture the image kit reads is called: by its first bytes, else by its extension.
std::string KitTypeName(const std::string& path) {
    uint8_t head[16] = {};
    size_t n = 0;
    if (std::FILE* f = OpenFile(path, "rb")) {
        n = std::fread(head, 1, sizeof head, f);
        std::fclose(f);
    }
    const int sniffed = SniffImageType(head, n);
    const int type = sniffed != ImageTypeUnknown ? sniffed : ImageTypeForName(path);
    for (const PictureFormat& format : kPictureFormats)
        if (format.type == type && (sniffed != ImageTypeUnknown || type == ImageTypeIco)) return std::string(format.description);
    return "picture";
}

}  // namespace

bool DescribePicture(const std::string& path, PictureInfo& info, std::string& error) {
    info = PictureInfo{};
    info.path = path;
    CxImage image;
    Status loaded;
    {
        FileDiagnostics diagnostics(path, [](const std::string& line) {
            std::fflush(stdout);
            std::fprintf(stderr, "%s\n", line.c_str());
        });
        loaded = LoadImageFile(path, image, nullptr);
    }
    if (!loaded) {
        error = loaded.Message();
        return false;
    }
    info.width = image.GetWidth();
    info.height = image.GetHeight();
    info.bpp = image.GetBpp();
    info.paletteSize = image.GetNumColors();
    const ImageReaderKind kind = ReaderKindForName(path);
    info.type = KitTypeName(path);
    for (const MapFormat& format : kMapFormats)
        if (format.reader == kind) info.type = std::string(format.description);
    if (kind == ImageReaderKind::BsbChart) {
        BsbHeader header;
        if (ReadBsbHeader(path, header)) ReadChartNameAndScale(header.text, info.chartName, info.chartScale);
    }
    return true;
}

std::string PictureInfoText(const PictureInfo& info) {
    std::string out = info.path + "\n";
    out += "  " + info.type + "\n";
    out += "  picture " + std::to_string(info.width) + " x " + std::to_string(info.height) + ", " +
           std::to_string(info.bpp) + " bits per pixel";
    out += info.paletteSize ? ", palette of " + std::to_string(info.paletteSize) + " colours\n" : ", no palette\n";
    if (!info.chartName.empty()) out += "  chart name " + info.chartName + "\n";
    if (!info.chartScale.empty()) out += "  chart scale 1:" + info.chartScale + "\n";
    return out;
}

std::string PictureInfoJson(const PictureInfo& info) {
    std::string out = "{\"file\": " + JsonString(info.path) + ", \"type\": " + JsonString(info.type);
    out += ", \"pictureWidth\": " + std::to_string(info.width) + ", \"pictureHeight\": " + std::to_string(info.height);
    out += ", \"bitsPerPixel\": " + std::to_string(info.bpp) + ", \"paletteSize\": " + std::to_string(info.paletteSize);
    if (!info.chartName.empty()) out += ", \"chartName\": " + JsonString(info.chartName);
    if (!info.chartScale.empty()) out += ", \"chartScale\": " + JsonString(info.chartScale);
    return out + "}";
}
