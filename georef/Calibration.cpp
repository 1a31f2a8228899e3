/*
 * Produces the text of a .map file for an exported picture and puts it in place under the
 * picture's name. The input's reader kind decides the source: a chart's georeferencing is turned
 * into new text, while an OZF2 map's own file is read and adapted to the picture. Either way the
 * text is complete in memory before the output is opened.
 */
#include "georef/Calibration.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "georef/OziMap.h"
#include "imagekit/NativeFile.h"
#include "imagekit/PendingOutput.h"
#include "readers/ImageLoader.h"

namespace {

// Only the last extension goes: "chart.v2.png" becomes "chart.v2.map".
std::string WithExtension(const std::string& path, const char* extension) {
    return Utf8FromPath(PathFromUtf8(path).replace_extension(extension));
}

bool ReadText(const std::string& path, std::string& text) {
    std::FILE* f = OpenFile(path, "rb");
    if (!f) return false;
    char buffer[65536];
    size_t n;
    // A .map file is a few kilobytes; a megabyte bounds anything else of that name.
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0 && text.size() < (size_t(1) << 20)) text.append(buffer, n);
    // fread returns 0 both at the end and on an error, so ferror tells them apart, and must be
    // asked before the file is closed. Text cut off at the size bound still counts as read.
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

// Through the one safe replacement, as the picture beside it: never through a planted link,
// and the calibration keeps no ".bak", like the exported picture.
bool WriteReplacing(const std::string& path, const std::string& text, std::string& message) {
    PendingOutput pending(path, PendingOutput::Backup::None);
    Status written = pending.Open();
    if (written && std::fwrite(text.data(), 1, text.size(), pending.File()) != text.size())
        written = Status::FromErrno(errno);
    // Commit runs only after a complete write, so a short one never takes the output's name; the
    // first failing step supplies the message.
    if (written) written = pending.Commit();
    if (!written) message = written.Message();
    return written.ok();
}

}  // namespace

std::string CalibrationPathFor(const std::string& picturePath) { return WithExtension(picturePath, ".map"); }

std::string OwnCalibrationOf(const std::string& input) {
    if (ReaderKindForName(input) != ImageReaderKind::Ozf2) return "";
    // Where file names are case-sensitive these are two different files, and ".map" wins if both
    // exist. The error code form of is_regular_file keeps a failed lookup from throwing; it just
    // counts as no file.
    for (const char* extension : {".map", ".MAP"}) {
        const std::string path = WithExtension(input, extension);
        std::error_code ec;
        if (std::filesystem::is_regular_file(PathFromUtf8(path), ec)) return path;
    }
    return "";
}

CalibrationOutcome WriteCalibration(const std::string& input, const BsbChartInfo& chart, const std::string& picturePath,
                                    uint32_t width, uint32_t height, std::string& message) {
    // The calibration names the picture without its folder.
    const std::string picture = Utf8FromPath(PathFromUtf8(picturePath).filename());
    std::string text;
    switch (ReaderKindForName(input)) {
        case ImageReaderKind::BsbChart: {
            // On empty text the message is left as ChartOziMap set it, unlike the OZF2 branch,
            // which words its own.
            text = ChartOziMap(chart, picture, width, height, message);
            if (text.empty()) return CalibrationOutcome::NotAvailable;
            break;
        }
        case ImageReaderKind::Ozf2: {
            const std::string own = OwnCalibrationOf(input);
            std::string original;
            if (own.empty() || !ReadText(own, original)) {
                message = "the map has no .map calibration file beside it";
                return CalibrationOutcome::NotAvailable;
            }
            text = RenamedOziMap(original, picture, width, height);
            if (text.empty()) {
                message = own + " is not an OziExplorer map file";
                return CalibrationOutcome::NotAvailable;
            }
            break;
        }
        default:
            message = "only charts and OZF2 maps with their .map file carry a calibration";
            return CalibrationOutcome::NotAvailable;
    }
    // For an OZF2 map exported beside itself under the same name, this path can be the very .map
    // read above: "chart.ozf2" to "chart.png" reads and writes "chart.map". The reading must
    // therefore be finished before this step.
    return WriteReplacing(CalibrationPathFor(picturePath), text, message) ? CalibrationOutcome::Written
                                                                        : CalibrationOutcome::Failed;
}
