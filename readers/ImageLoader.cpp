#include "readers/ImageLoader.h"

#include <cctype>
#include <string_view>

#include "imagekit/NativeFile.h"
#include "readers/BsbReader.h"
#include "readers/MjpReader.h"
#include "readers/Ozf2Reader.h"
#include "tilemap/TileMapReader.h"

namespace {

// The last path component: a dot in a folder name is no extension.
std::string_view BaseName(std::string_view path) {
    const size_t slash = path.find_last_of(kPathSeparators);
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

}  // namespace

ImageReaderKind ReaderKindForName(const std::string& fileName) {
    const std::string_view name = BaseName(fileName);
    const size_t dot = name.find_last_of('.');
    // A file "maps.v2/chart" ends up here: its base name "chart" has no dot, and the one in the
    // folder name was cut away.
    if (dot == std::string_view::npos) return ImageReaderKind::ImageKit;
    const std::string_view extension = name.substr(dot + 1);
    for (const MapFormat& format : kMapFormats)
        if (EqualsIgnoringCase(extension, format.extension)) return format.reader;
    return ImageReaderKind::ImageKit;
}

int ImageTypeForName(const std::string& fileName) {
    const std::string_view name = BaseName(fileName);
    const size_t dot = name.find_last_of('.');
    const PictureFormat* format = PictureFormatForExtension(dot == std::string_view::npos ? name : name.substr(dot + 1));
    return format ? format->type : ImageTypeBmp;
}

Status LoadImageFile(const std::string& fileName, CxImage& image, ProgressSink* sink, bool previewOnly,
                     const ReaderOptions& options, ReaderWarnings* warnings, BsbChartInfo* chart) {
    if (sink) sink->OnProgress(StepLoadImage, 0);
    image.Destroy();
    Status result;
    switch (ReaderKindForName(fileName)) {
        case ImageReaderKind::TileMap: {
            CTileMapReader reader(sink);
            result = previewOnly ? reader.ReadPreview(fileName, image) : reader.ReadMosaic(fileName, image);
            break;
        }
        case ImageReaderKind::BsbChart: result = LoadBsbChart(image, fileName, options, warnings, chart); break;
        case ImageReaderKind::Mjp: result = LoadMjp(image, fileName); break;
        case ImageReaderKind::Ozf2: result = LoadOzf2(image, fileName, warnings); break;
        case ImageReaderKind::ImageKit:
            // A map is a map whatever its name says.
            if (OzfMapVariant(fileName) != OzfVariant::None)
                result = LoadOzf2(image, fileName, warnings);
            else
                result = image.Load(fileName, ImageTypeForName(fileName), warnings);
            break;
    }
    // A reader that failed after it had put a picture in place (OZF2) has said what it
    // could not read; its picture counts as loaded.
    if (image.IsValid()) return Status();
    image.Destroy();
    return result ? Status(Reason::NoPicture) : result;
}
