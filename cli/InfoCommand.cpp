#include "cli/InfoCommand.h"

#include <cstdio>

#include "cli/Signals.h"
#include "tilemap/ZoomList.h"

namespace {

std::string Zoom(const ZmtLevelInfo& level) {
    if (level.position < kZoomLevelCount) return std::to_string(kZoomList[level.position] / 100) + "%";
    return "zoom value " + std::to_string(level.record.zoom);
}

std::string Size(uint64_t w, uint64_t h) { return std::to_string(w) + " x " + std::to_string(h); }

void Print(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

}  // namespace

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += char(c);  // file names pass through byte for byte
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
    if (info.verified) {
        if (info.problems.empty()) {
            out += "  verified: sound, preview and " + std::to_string(info.tilesDecoded) + " tiles decoded\n";
        } else {
            out += "  verified: DAMAGED, " + std::to_string(info.problems.size()) + " problems\n";
            for (const std::string& p : info.problems) out += "    " + p + "\n";
        }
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
        out += std::string(i ? ", " : "") + "{\"position\": " + num(uint64_t(level.position)) + ", \"zoom\": " + num(r.zoom) +
               ", \"tilesAcross\": " + num(r.tilesAcross) + ", \"tilesDown\": " + num(r.tilesDown) +
               ", \"tileWidth\": " + num(r.tileWidth) + ", \"tileHeight\": " + num(r.tileHeight) +
               ", \"prefixOffset\": " + num(r.prefixOffset) + ", \"prefixLength\": " + num(r.prefixLength) +
               ", \"indexOffset\": " + num(r.indexOffset) + ", \"entryCount\": " + num(r.entryCount) +
               ", \"bytes\": " + num(level.bytes) + "}";
    }
    out += "]";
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

int RunInfo(const std::vector<std::string>& files, bool verify, bool json) {
    int status = 0;
    bool firstJson = true;
    if (json) Print("[");
    for (const std::string& path : files) {
        if (InterruptRequested()) break;
        ZmtFileInfo info;
        std::string error;
        if (!DescribeZmtFile(path, info, error)) {
            std::fflush(stdout);
            std::fprintf(stderr, "Error loading file %s! (%s)\n", path.c_str(), error.c_str());
            status = 1;
            continue;
        }
        if (verify) VerifyZmtFile(info, InterruptRequested);
        if (InterruptRequested()) break;
        if (json) {
            Print((firstJson ? "\n  " : ",\n  ") + InfoJson(info));
            firstJson = false;
        } else {
            Print(InfoText(info));
        }
        if (verify && !info.problems.empty()) {
            std::fflush(stdout);
            std::fprintf(stderr, "%s: damaged, %zu problems\n", path.c_str(), info.problems.size());
            status = 1;
        }
    }
    if (json) Print(firstJson ? "]\n" : "\n]\n");
    std::fflush(stdout);
    return InterruptRequested() ? 130 : status;
}
