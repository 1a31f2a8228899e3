#include "cli/PictureInfo.h"

#include <cstdio>

#include "cli/FileDiagnostics.h"
#include "cli/InfoCommand.h"
#include "imagekit/CxImage.h"
#include "imagekit/NativeFile.h"
#include "imagekit/PictureTypes.h"
#include "readers/ImageLoader.h"

namespace {

// The value of KEY= within a header line: up to the next comma or the line's end.
std::string Field(const std::string& line, const std::string& key) {
    for (size_t at = line.find(key); at != std::string::npos; at = line.find(key, at + 1)) {
        if (at > 0 && line[at - 1] != '/' && line[at - 1] != ',') continue;
        const size_t start = at + key.size();
        const size_t end = line.find_first_of(",\r\n", start);
        return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
    }
    return "";
}

std::string ChartHeaderText(const std::string& path) {
    std::string text;
    if (std::FILE* f = OpenFile(path, "rb")) {
        char buffer[4096];
        // The header is a few kilobytes; 64 KiB bounds a file without an end mark.
        while (text.size() < 65536) {
            const size_t n = std::fread(buffer, 1, sizeof buffer, f);
            if (n == 0) break;
            text.append(buffer, n);
        }
        std::fclose(f);
    }
    const size_t end = text.find('\x1a');
    if (end != std::string::npos) text.resize(end);
    return text;
}

std::string KitTypeName(const std::string& path) {
    uint8_t head[16] = {};
    size_t n = 0;
    if (std::FILE* f = OpenFile(path, "rb")) {
        n = std::fread(head, 1, sizeof head, f);
        std::fclose(f);
    }
    switch (SniffImageType(head, n)) {
        case ImageTypeGif: return "GIF picture";
        case ImageTypeJpeg: return "JPEG picture";
        case ImageTypePng: return "PNG picture";
        case ImageTypeBmp: return "BMP picture";
        case ImageTypeTiff: return "TIFF picture";
        default: break;
    }
    return ImageTypeForName(path) == ImageTypeIco ? "ICO picture" : "picture";
}

}  // namespace

void ReadChartNameAndScale(const std::string& headerText, std::string& name, std::string& scale) {
    size_t start = 0;
    std::string block;  // a tag's line with its indented continuation lines
    auto take = [&](const std::string& b) {
        if (b.rfind("BSB/", 0) == 0 && name.empty()) name = Field(b, "NA=");
        if (b.rfind("KNP/", 0) == 0 && scale.empty()) scale = Field(b, "SC=");
    };
    while (start < headerText.size()) {
        size_t end = headerText.find('\n', start);
        if (end == std::string::npos) end = headerText.size();
        std::string line = headerText.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t text = line.find_first_not_of(' ');
        if (text != 0) {  // a continuation line, or a blank one
            if (text != std::string::npos) block.append(1, ',').append(line, text, std::string::npos);
        } else {
            take(block);
            block = line;
        }
        start = end + 1;
    }
    take(block);
}

bool DescribePicture(const std::string& path, PictureInfo& info, std::string& error) {
    info = PictureInfo{};
    info.path = path;
    CxImage image;
    bool loaded = false;
    {
        FileDiagnostics diagnostics(path, [](const std::string& line) {
            std::fflush(stdout);
            std::fprintf(stderr, "%s\n", line.c_str());
        });
        loaded = LoadImageFile(path, image, nullptr);
    }
    if (!loaded) {
        error = image.GetLastError();
        return false;
    }
    info.width = image.GetWidth();
    info.height = image.GetHeight();
    info.bpp = image.GetBpp();
    info.paletteSize = image.GetNumColors();
    switch (ReaderKindForName(path)) {
        case ImageReaderKind::BsbChart:
            info.type = "BSB/KAP chart";
            ReadChartNameAndScale(ChartHeaderText(path), info.chartName, info.chartScale);
            break;
        case ImageReaderKind::Ozf2: info.type = "OZF2 map"; break;
        case ImageReaderKind::Mjp: info.type = "MJP mosaic"; break;
        case ImageReaderKind::TileMap: info.type = "ZMT2 file"; break;
        case ImageReaderKind::ImageKit: info.type = KitTypeName(path); break;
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
