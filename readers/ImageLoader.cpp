#include "readers/ImageLoader.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "imagekit/NativeFile.h"
#include "imagekit/PixelBudget.h"
#include "readers/BsbReader.h"
#include "readers/MjpReader.h"
#include "readers/Ozf2Reader.h"
#include "readers/ReaderDiagnostics.h"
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
    if (dot == std::string_view::npos) return ImageReaderKind::ImageKit;
    const std::string_view extension = name.substr(dot);
    if (EqualsIgnoringCase(extension, ".zmt2")) return ImageReaderKind::TileMap;
    if (EqualsIgnoringCase(extension, ".kap") || EqualsIgnoringCase(extension, ".nos") ||
        EqualsIgnoringCase(extension, ".no1"))
        return ImageReaderKind::BsbChart;
    if (EqualsIgnoringCase(extension, ".mjp")) return ImageReaderKind::Mjp;
    if (EqualsIgnoringCase(extension, ".ozf2")) return ImageReaderKind::Ozf2;
    return ImageReaderKind::ImageKit;
}

int ImageTypeForName(const std::string& fileName) {
    const std::string_view name = BaseName(fileName);
    const size_t dot = name.find_last_of('.');
    const std::string_view extension = dot == std::string_view::npos ? name : name.substr(dot + 1);
    static constexpr struct {
        std::string_view extension;
        int type;
    } kTable[] = {
        {"gif", ImageTypeGif}, {"jpg", ImageTypeJpeg}, {"jpeg", ImageTypeJpeg}, {"png", ImageTypePng},
        {"ico", ImageTypeIco}, {"tif", ImageTypeTiff}, {"tiff", ImageTypeTiff},
    };
    for (const auto& entry : kTable)
        if (EqualsIgnoringCase(extension, entry.extension)) return entry.type;
    return ImageTypeBmp;
}

namespace {

// Why a reader that made no picture failed: the system's reason when the file cannot be
// opened, else the kit's decoder message or the reader's last diagnostic, else what the
// reader expected to find.
std::string FailureReason(const std::string& fileName, const CxImage& image, ImageReaderKind kind) {
    if (std::FILE* f = OpenFile(fileName, "rb")) {
        const bool isFolder = std::fgetc(f) == EOF && errno == EISDIR;
        std::fclose(f);
        if (isFolder) return std::strerror(EISDIR);
    } else {
        return std::strerror(errno);
    }
    if (!PixelBudgetRefusal().empty()) return PixelBudgetRefusal();
    if (!image.GetLastError().empty()) return image.GetLastError();
    std::string last = LastDiagnostic();
    if (last.rfind("Error: ", 0) == 0) last.erase(0, 7);
    if (!last.empty()) return last;
    switch (kind) {
        case ImageReaderKind::TileMap: return "not a ZMT2 file the reader accepts";
        case ImageReaderKind::BsbChart: return "not a BSB/KAP chart the reader accepts";
        case ImageReaderKind::Mjp: return "not an MJP mosaic the reader accepts";
        case ImageReaderKind::Ozf2: return "not an OZF2 map the reader accepts";
        case ImageReaderKind::ImageKit: break;
    }
    return "not a picture in any known format";
}

}  // namespace

bool LoadImageFile(const std::string& fileName, CxImage& image, ProgressSink* sink, bool previewOnly,
                   AbortableJob** currentJob, const ReaderOptions& options, ReaderWarnings* warnings) {
    if (sink) sink->OnProgress(StepLoadImage, 0);
    image.Destroy();
    image.SetLastError("");
    ClearLastDiagnostic();
    ClearPixelBudgetRefusal();
    const ImageReaderKind kind = ReaderKindForName(fileName);
    // The readers' own results are not looked at: only a valid picture counts.
    switch (kind) {
        case ImageReaderKind::TileMap: {
            CTileMapReader reader(sink);
            if (currentJob) *currentJob = &reader;
            if (previewOnly)
                reader.ReadPreview(fileName, image);
            else
                reader.ReadMosaic(fileName, image);
            if (currentJob) *currentJob = nullptr;
            break;
        }
        case ImageReaderKind::BsbChart: LoadBsbChart(image, fileName, options, warnings); break;
        case ImageReaderKind::Mjp: LoadMjp(image, fileName); break;
        case ImageReaderKind::Ozf2: LoadOzf2(image, fileName, warnings); break;
        case ImageReaderKind::ImageKit: image.Load(fileName, ImageTypeForName(fileName)); break;
    }
    if (image.IsValid()) return true;
    image.SetLastError(FailureReason(fileName, image, kind));
    return false;
}
