/*
 * Builds the printable forms of a picture's description, indented text lines or one JSON object,
 * and returns them as strings without printing. Both public functions write the general facts
 * first and append the chart block from ChartText or ChartJson only when info.chart is set. Chart
 * strings that are empty are left out of both forms, while colour tables, reference points and
 * border are reported even when there are none.
 */
#include "cli/PictureInfo.h"

#include <cstdio>

#include "cli/InfoCommand.h"
#include "readers/BsbPalettes.h"

namespace {

// Nine significant digits without trailing zeros: 0.5 stays "0.5" and 48.123456789 becomes
// "48.1234568". The longest such result is well under 32 characters, so nothing is cut.
std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

// An empty list gives an empty string; ChartText writes "none" itself in that case.
std::string PaletteList(const BsbChartInfo& chart) {
    std::string list;
    for (const BsbTableLines& t : chart.palettes)
        list += std::string(list.empty() ? "" : ", ") + BsbPaletteTag(t.table) + "/ (" + BsbPaletteName(t.table) + ", " +
                std::to_string(t.lines) + " colours)";
    return list;
}

std::string ChartText(const BsbChartInfo& c) {
    std::string out;
    // The chart number appears only in brackets after a name; the JSON form writes the two
    // independently.
    if (!c.name.empty()) out += "  chart name " + c.name + (c.number.empty() ? "" : " (" + c.number + ")") + "\n";
    if (!c.scale.empty()) out += "  chart scale 1:" + c.scale + "\n";
    out += "  colour tables " + (c.palettes.empty() ? std::string("none") : PaletteList(c)) + "\n";
    if (!c.projection.empty())
        out += "  projection " + c.projection +
               (c.projectionParameter.empty() ? "" : " (projection parameter " + c.projectionParameter + ")") + "\n";
    if (!c.datum.empty()) out += "  datum " + c.datum + "\n";
    if (!c.units.empty()) out += "  depth units " + c.units + "\n";
    out += "  reference points " + std::to_string(c.references.size()) + (c.references.empty() ? "" : " (pixel -> latitude, longitude)") + "\n";
    for (const BsbReferencePoint& r : c.references)
        out += "    " + Number(r.x) + ", " + Number(r.y) + " -> " + Number(r.latitude) + ", " + Number(r.longitude) + "\n";
    out += "  border " + std::to_string(c.border.size()) + " points" + (c.border.empty() ? "" : " (latitude, longitude)") + "\n";
    for (const BsbBorderPoint& b : c.border) out += "    " + Number(b.latitude) + ", " + Number(b.longitude) + "\n";
    return out;
}

// Returns a fragment, not a whole object: it starts with ", " and so must follow at least one
// member, and the caller adds the closing brace.
std::string ChartJson(const BsbChartInfo& c) {
    std::string out;
    // An empty value writes no key at all, so readers of the JSON must treat these keys as
    // optional. The value is escaped by JsonString but the key is not, so pass plain literals as
    // keys.
    auto text = [&](const char* key, const std::string& value) {
        if (!value.empty()) out += std::string(", \"") + key + "\": " + JsonString(value);
    };
    text("chartName", c.name);
    text("chartNumber", c.number);
    text("chartScale", c.scale);
    out += ", \"colourTables\": [";
    for (size_t i = 0; i < c.palettes.size(); ++i)
        out += std::string(i ? ", " : "") + "{\"tag\": " + JsonString(std::string(BsbPaletteTag(c.palettes[i].table)) + "/") +
               ", \"name\": " + JsonString(BsbPaletteName(c.palettes[i].table)) +
               ", \"colours\": " + std::to_string(c.palettes[i].lines) + "}";
    out += "]";
    text("projection", c.projection);
    text("projectionParameter", c.projectionParameter);
    text("datum", c.datum);
    text("depthUnits", c.units);
    out += ", \"referencePoints\": [";
    // The comma goes before each element but the first, so no points give "[]" and two give
    // "[{...}, {...}]". Coordinates are written as JSON numbers, without quotes.
    for (size_t i = 0; i < c.references.size(); ++i) {
        const BsbReferencePoint& r = c.references[i];
        out += std::string(i ? ", " : "") + "{\"x\": " + Number(r.x) + ", \"y\": " + Number(r.y) +
               ", \"latitude\": " + Number(r.latitude) + ", \"longitude\": " + Number(r.longitude) + "}";
    }
    out += "], \"border\": [";
    for (size_t i = 0; i < c.border.size(); ++i)
        out += std::string(i ? ", " : "") + "{\"latitude\": " + Number(c.border[i].latitude) +
               ", \"longitude\": " + Number(c.border[i].longitude) + "}";
    return out + "]";
}

}  // namespace

std::string PictureInfoText(const PictureInfo& info) {
    std::string out = info.path + "\n";
    out += "  " + info.type + "\n";
    out += "  picture " + std::to_string(info.width) + " x " + std::to_string(info.height) + ", " +
           std::to_string(info.bpp) + " bits per pixel";
    // A paletteSize of 0 means no palette here; the JSON form gives the plain 0 instead.
    out += info.paletteSize ? ", palette of " + std::to_string(info.paletteSize) + " colours\n" : ", no palette\n";
    if (info.chart) out += ChartText(info.chartInfo);
    return out;
}

std::string PictureInfoJson(const PictureInfo& info) {
    std::string out = "{\"file\": " + JsonString(info.path) + ", \"type\": " + JsonString(info.type);
    out += ", \"pictureWidth\": " + std::to_string(info.width) + ", \"pictureHeight\": " + std::to_string(info.height);
    out += ", \"bitsPerPixel\": " + std::to_string(info.bpp) + ", \"paletteSize\": " + std::to_string(info.paletteSize);
    if (info.chart) out += ChartJson(info.chartInfo);
    return out + "}";
}
