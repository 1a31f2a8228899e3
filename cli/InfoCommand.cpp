#include "cli/InfoCommand.h"

#include <cstdio>

#include "cli/PictureInfo.h"
#include "cli/Signals.h"
#include "readers/ImageLoader.h"
#include "tilemap/ZoomList.h"

namespace {

// The position in the level table decides the percentage, which is the list's value divided by
// 100. The zoom value stored in the record is shown only for a position beyond the known list.
std::string Zoom(const ZmtLevelInfo& level) {
    if (level.position < kZoomLevelCount) return std::to_string(kZoomList[level.position] / 100) + "%";
    return "zoom value " + std::to_string(level.record.zoom);
}

std::string Size(uint64_t w, uint64_t h) { return std::to_string(w) + " x " + std::to_string(h); }

void Print(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

}  // namespace

namespace {

// Length of the valid UTF-8 sequence at text[at], 0 when the byte starts none (overlong
// forms, surrogates and values above U+10FFFF are not valid).
size_t Utf8SequenceLength(const std::string& text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char c = byte(at);
    size_t length = 0;
    // The lead byte narrows the second byte where the full range would admit invalid code points.
    // After E0 it starts at A0 and after F0 at 90, which shuts out overlong forms; after ED it
    // ends at 9F, before the surrogates, and after F4 at 8F, the end of Unicode. So E2 82 AC gives
    // 3, while ED A0 80 gives 0.
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    if (c >= 0xC2 && c <= 0xDF) length = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        if (c == 0xE0) low = 0xA0;
        if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // This comes before the continuation bytes are read, so a sequence cut off by the end of the
    // text counts as invalid.
    if (at + length > text.size()) return 0;
    if (byte(at + 1) < low || byte(at + 1) > high) return 0;
    for (size_t i = 2; i < length; ++i)
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
    return length;
}

}  // namespace

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x80 && c >= 0x20) {
                    out += char(c);
                } else if (const size_t length = c >= 0x80 ? Utf8SequenceLength(text, i) : 0) {
                    out.append(text, i, length);
                    // The loop's own ++i takes the last step, so only length - 1 is added here; a
                    // three-byte character moves i by three in all.
                    i += length - 1;
                } else {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                }
        }
    }
    return out + "\"";
}

std::string InfoText(const ZmtFileInfo& info) {
    const auto& h = info.header;
    std::string out = info.path + "\n";
    out += "  version " + std::to_string(h.version) + ", header " + std::to_string(h.headerSize) +
           " bytes, level table at " + std::to_string(h.levelTableOffset) + " with " + std::to_string(h.levelCount) +
           " records, " + std::to_string(info.fileSize) + " bytes in all\n";
    out += "  random values";
    for (uint32_t v : h.randomValues) out.append(" ").append(std::to_string(v));
    out += " (sum " + std::to_string(h.randomSum) + ")\n";
    out += "  picture " + Size(info.pictureWidth, info.pictureHeight) + "\n";
    out += "  tiles " + info.tileFormat + (info.tileBpp ? ", " + std::to_string(info.tileBpp) + " bits per pixel" : "") + "\n";
    // Three states are told apart: no stored bytes, stored bytes with a width of zero, which count
    // as undecodable, and a preview with known size. The JSON form leaves this distinction to its
    // reader by giving the raw numbers.
    if (info.previewLength == 0) out += "  preview none stored\n";
    else if (info.previewWidth == 0) out += "  preview " + std::to_string(info.previewLength) + " bytes, does not decode\n";
    else
        out += "  preview " + Size(info.previewWidth, info.previewHeight) + " (" + std::to_string(info.previewLength) +
               " bytes at " + std::to_string(info.previewOffset) + ")\n";
    out += "  levels\n";
    for (const ZmtLevelInfo& level : info.levels) {
        const auto& r = level.record;
        out += "    " + Zoom(level) + ": " + Size(r.tilesAcross, r.tilesDown) + " tiles of " +
               Size(r.tileWidth, r.tileHeight) + ", prefix " + std::to_string(r.prefixLength) + " bytes, " +
               std::to_string(level.bytes) + " bytes\n";
    }
    if (!info.missing.empty()) {
        out += "  CUT SHORT: " + std::to_string(info.missing.size()) + " parts lie outside the file\n";
        for (const std::string& m : info.missing) out += "    " + m + "\n";
    }
    if (info.verified) {
        if (info.problems.empty()) {
            out += "  verified: sound, preview and " + std::to_string(info.tilesDecoded) + " tiles decoded\n";
        } else {
            out += "  verified: DAMAGED, " + std::to_string(info.problems.size()) + " problems\n";
            for (const std::string& p : info.problems) out += "    " + p + "\n";
        }
        // Notes are kept apart from problems: an unusual layout is mentioned, but does not turn
        // the verdict to damaged or affect the exit status.
        if (!info.notes.empty()) out += "  note: the layout is not the usual one\n";
        for (const std::string& n : info.notes) out += "    " + n + "\n";
    }
    return out;
}

std::string InfoJson(const ZmtFileInfo& info) {
    const auto& h = info.header;
    auto num = [](uint64_t v) { return std::to_string(v); };
    std::string out = "{";
    out += "\"file\": " + JsonString(info.path);
    out += ", \"fileSize\": " + num(info.fileSize);
    out += ", \"version\": " + num(h.version);
    out += ", \"headerSize\": " + num(h.headerSize);
    out += ", \"levelTableOffset\": " + num(h.levelTableOffset);
    out += ", \"levelCount\": " + num(h.levelCount);
    out += ", \"randomValues\": [";
    for (size_t i = 0; i < h.randomValues.size(); ++i) out += (i ? ", " : "") + num(h.randomValues[i]);
    out += "], \"randomSum\": " + num(h.randomSum);
    out += ", \"pictureWidth\": " + num(info.pictureWidth) + ", \"pictureHeight\": " + num(info.pictureHeight);
    out += ", \"tileFormat\": " + JsonString(info.tileFormat) + ", \"tileBitsPerPixel\": " + num(info.tileBpp);
    out += ", \"preview\": {\"offset\": " + num(info.previewOffset) + ", \"length\": " + num(info.previewLength) +
           ", \"width\": " + num(info.previewWidth) + ", \"height\": " + num(info.previewHeight) + "}";
    out += ", \"levels\": [";
    for (size_t i = 0; i < info.levels.size(); ++i) {
        const ZmtLevelInfo& level = info.levels[i];
        const auto& r = level.record;
        // The std::string wrapper is needed because the next operand is a literal, and two
        // character pointers cannot be added. The simpler loops above and below add a std::string
        // and do without it.
        out += std::string(i ? ", " : "") + "{\"position\": " + num(uint64_t(level.position)) + ", \"zoom\": " + num(r.zoom) +
               ", \"tilesAcross\": " + num(r.tilesAcross) + ", \"tilesDown\": " + num(r.tilesDown) +
               ", \"tileWidth\": " + num(r.tileWidth) + ", \"tileHeight\": " + num(r.tileHeight) +
               ", \"prefixOffset\": " + num(r.prefixOffset) + ", \"prefixLength\": " + num(r.prefixLength) +
               ", \"indexOffset\": " + num(r.indexOffset) + ", \"entryCount\": " + num(r.entryCount) +
               ", \"bytes\": " + num(level.bytes) + "}";
    }
    out += "], \"whole\": " + std::string(info.missing.empty() ? "true" : "false") + ", \"missing\": [";
    for (size_t i = 0; i < info.missing.size(); ++i) out += (i ? ", " : "") + JsonString(info.missing[i]);
    out += "]";
    // The key is left out altogether when no verification took place, so a consumer must test for
    // its presence before reading sound.
    if (info.verified) {
        out += ", \"verified\": {\"sound\": " + std::string(info.problems.empty() ? "true" : "false") +
               ", \"tilesDecoded\": " + num(info.tilesDecoded) + ", \"problems\": [";
        for (size_t i = 0; i < info.problems.size(); ++i) out += (i ? ", " : "") + JsonString(info.problems[i]);
        out += "], \"notes\": [";
        for (size_t i = 0; i < info.notes.size(); ++i) out += (i ? ", " : "") + JsonString(info.notes[i]);
        out += "]}";
    }
    return out + "}";
}

namespace {

void Fail(const std::string& line) {
    // Flushing first keeps this line behind the descriptions of earlier files when both streams
    // share a destination. The current file's own description follows it, as RunInfo prints that
    // after DescribeInput returns.
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", line.c_str());
}

// A picture, chart or map; the readers' warnings go to standard error, naming the file.
bool DescribeOtherInput(const FileJob& job, bool json, std::string& description) {
    PictureInfo info;
    ReaderWarnings warnings;
    const Status described = DescribePicture(job.input, info, warnings);
    if (!described) {
        Fail(FailureLine(OperationResult::Loading, job, described.Message()));
        return false;
    }
    for (const std::string& warning : warnings) Fail(WarningLine(job.input, warning));
    description = json ? PictureInfoJson(info) : PictureInfoText(info);
    return true;
}

// Describes one input; its JSON or text goes to description (also for a cut or damaged
// file). False when the file failed, reported on standard error.
bool DescribeInput(const FileJob& job, bool verify, bool json, std::string& description) {
    if (!job.problem.empty()) {
        Fail(FailureLine(OperationResult::Loading, job, job.problem));
        return false;
    }
    if (ReaderKindForName(job.input) != ImageReaderKind::TileMap) return DescribeOtherInput(job, json, description);
    std::string error;
    ZmtFileInfo info;
    if (!DescribeZmtFile(job.input, info, error)) {
        Fail(FailureLine(OperationResult::Loading, job, error));
        return false;
    }
    if (verify) VerifyZmtFile(info, InterruptRequested);
    description = json ? InfoJson(info) : InfoText(info);
    if (verify && !info.problems.empty()) {
        Fail(job.input + ": damaged, " + std::to_string(info.problems.size()) + " problems");
        return false;
    }
    if (!info.missing.empty()) {
        Fail(job.input + ": cut short, " + info.missing.front());
        return false;
    }
    return true;
}

}  // namespace

int RunInfo(const std::vector<FileJob>& jobs, bool verify, bool json) {
    int status = 0;
    bool firstJson = true;
    if (json) Print("[");
    for (const FileJob& job : jobs) {
        if (InterruptRequested()) break;
        std::string description;
        const bool ok = DescribeInput(job, verify, json, description);
        // An interrupt during the description discards it, since verification may have stopped
        // partway.
        if (InterruptRequested()) break;
        if (!ok) status = 1;
        if (description.empty()) continue;
        if (json) {
            Print((firstJson ? "\n  " : ",\n  ") + description);
            firstJson = false;
        } else {
            Print(description);
        }
    }
    // The array is closed after an interrupt too. Two descriptions print as "[", "\n  {...}", ",\n
    // {...}" and "\n]\n"; with none, the result is "[]".
    if (json) Print(firstJson ? "]\n" : "\n]\n");
    std::fflush(stdout);
    // An interrupt outranks an earlier failure, so 130 replaces a status of 1.
    return InterruptRequested() ? 130 : status;
}
