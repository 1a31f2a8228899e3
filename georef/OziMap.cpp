/*
 * Writes the text of an OziExplorer calibration file from a chart's header data, and puts another
 * picture's name and size into such a text that already exists. For a chart, implausible reference
 * points are dropped first, then the projection and the datum must be ones that can be named here;
 * a refusal returns empty text and a reason. What passes is built as a list of lines in the order
 * the format fixes, then joined with CRLF. The border goes through the fit from PointFit, which
 * turns its degrees into pixels.
 */
#include "georef/OziMap.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include "georef/PointFit.h"

namespace {

// The cast matters: toupper has undefined behaviour for a negative char, which a name with
// accented letters can hold.
std::string Upper(const std::string& text) {
    std::string upper;
    for (char c : text) upper += char(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

// Cuts its result at 255 characters, so the chart's name and the picture's name, which have no
// length limit, are put into the lines without it.
std::string Format(const char* format, auto... values) {
    char line[256];
    std::snprintf(line, sizeof line, format, values...);
    return line;
}

struct OziProjection {
    std::string name;   // as OziExplorer names it
    std::string setup;  // its "Projection Setup" line
};

// The chart's projection as OziExplorer names it. Mercator needs no parameter here: the points
// tie it to the picture. A transverse Mercator needs its central meridian, the chart's PP=.
std::optional<OziProjection> ProjectionOf(const BsbChartInfo& chart, std::string& reason) {
    const std::string name = Upper(chart.projection);
    if (name.find("TRANSVERSE MERCATOR") != std::string::npos || name == "UTM") {
        char* end = nullptr;
        const double meridian = std::strtod(chart.projectionParameter.c_str(), &end);
        // strtod leaves end at the start when it finds no number, which tells a missing parameter
        // from a true meridian of 0.
        if (end == chart.projectionParameter.c_str()) {
            reason = "the chart's transverse Mercator projection has no central meridian (PP=)";
            return std::nullopt;
        }
        return OziProjection{"Transverse Mercator",
                             Format("Projection Setup,     0.000000000,%16.9f,     1.000000000,            0.00,"
                                    "            0.00,,,,,",
                                    meridian)};
    }
    // Plain Mercator must match exactly, so a name that merely contains the word is refused, while
    // the transverse name above may stand anywhere in the text.
    if (name == "MERCATOR")
        return OziProjection{"Mercator", "Projection Setup,     0.000000000,     0.000000000,     1.000000000,"
                                         "            0.00,            0.00,,,,,"};
    reason = "OziExplorer files are written here for Mercator and transverse Mercator charts, not for " +
             (chart.projection.empty() ? std::string("a chart that names no projection") : chart.projection);
    return std::nullopt;
}

std::optional<std::string> DatumOf(const BsbChartInfo& chart, std::string& reason) {
    std::string name;
    // Spaces and hyphens are dropped before comparing, so "WGS-84" and "wgs 84" both become WGS84.
    for (char c : Upper(chart.datum))
        if (c != ' ' && c != '-') name += c;
    if (name == "WGS84" || name == "WGE" || name == "WORLDGEODETICSYSTEM1984") return "WGS 84";
    if (name == "NAD83" || name == "NORTHAMERICAN1983") return "NAD83";
    reason = "OziExplorer files are written here for charts on WGS 84 or NAD83, not for " +
             (chart.datum.empty() ? std::string("a chart that names no datum") : "the datum " + chart.datum);
    return std::nullopt;
}

// Points a chart could hold: finite, on the globe, their pixels within a picture's reach.
bool Plausible(double latitude, double longitude) {
    // Longitudes may run to 360 either way, which keeps the points of a chart that counts on past
    // the 180 degree meridian.
    return std::isfinite(latitude) && std::isfinite(longitude) && std::fabs(latitude) <= 90 && std::fabs(longitude) <= 360;
}
bool Plausible(const BsbReferencePoint& p) {
    // The pixel limit also keeps lround in PointLine within a 32-bit long.
    return Plausible(p.latitude, p.longitude) && std::isfinite(p.x) && std::isfinite(p.y) && std::fabs(p.x) < 1e7 &&
           std::fabs(p.y) < 1e7;
}

// Up to kOziMaxPoints reference points spread over the chart: each next one the farthest from
// those already taken, starting with the one farthest from their middle.
std::vector<BsbReferencePoint> SpreadPoints(const std::vector<BsbReferencePoint>& points) {
    if (points.size() <= kOziMaxPoints) return points;
    double cx = 0, cy = 0;
    for (const auto& p : points) {
        cx += p.x;
        cy += p.y;
    }
    cx /= double(points.size());
    cy /= double(points.size());
    // Holds the distance from a point to the closest one taken so far, beginning with the distance
    // to the mean. The values are only ever lowered, so the mean goes on counting like a taken
    // point and points near the middle come late.
    std::vector<double> nearest(points.size());
    for (size_t i = 0; i < points.size(); ++i) nearest[i] = std::hypot(points[i].x - cx, points[i].y - cy);
    std::vector<BsbReferencePoint> chosen;
    while (chosen.size() < kOziMaxPoints) {
        const size_t next = size_t(std::max_element(nearest.begin(), nearest.end()) - nearest.begin());
        chosen.push_back(points[next]);
        // The point just taken drops to 0 and is not picked again while another has a distance
        // above 0. In small: points at x = 0, 50 and 100 begin with 50, 0, 50; taking the first
        // leaves 0, 0, 50, so the one at 100 is next.
        for (size_t i = 0; i < points.size(); ++i)
            nearest[i] = std::min(nearest[i], std::hypot(points[i].x - points[next].x, points[i].y - points[next].y));
    }
    return chosen;
}

// "  41, 16.500000,S": degrees, minutes and the hemisphere.
std::string DegreesMinutes(double value, char positive, char negative) {
    // The sign goes into the letter alone: -41.275 splits into 41 degrees and 0.275 * 60 = 16.5
    // minutes, with the negative letter.
    const double magnitude = std::fabs(value);
    int degrees = int(magnitude);
    double minutes = (magnitude - degrees) * 60.0;
    // Six decimals would print such minutes as 60.000000, so they carry into the degrees:
    // 41.999999999 has 59.99999994 minutes and becomes 42 and 0.
    if (minutes >= 59.9999995) {
        ++degrees;
        minutes = 0;
    }
    return Format("%4d,%10.6f,%c", degrees, minutes, value < 0 ? negative : positive);
}

// A null p gives the empty form of the line, for the slots past the last point.
std::string PointLine(size_t number, const BsbReferencePoint* p) {
    if (!p)
        return Format("Point%02zu,xy,     ,     ,in, deg,    ,        ,N,    ,        ,E, grid,   ,           ,"
                      "           ,N",
                      number);
    return Format("Point%02zu,xy,%5ld,%5ld,in, deg,%s,%s, grid,   ,           ,           ,N", number, std::lround(p->x),
                  std::lround(p->y), DegreesMinutes(p->latitude, 'N', 'S').c_str(),
                  DegreesMinutes(p->longitude, 'E', 'W').c_str());
}

// The chart's border in pixels and degrees, placed through the reference points.
std::vector<std::string> BorderLines(const BsbChartInfo& chart, const std::vector<BsbReferencePoint>& references) {
    std::vector<std::string> lines;
    std::vector<FitSample> samples;
    // Longitude goes in as u and latitude as v; the call to Apply below must keep that order.
    for (const auto& r : references) samples.push_back({r.longitude, r.latitude, r.x, r.y});
    const std::optional<PointFit> fit = FitPoints(samples);
    std::vector<BsbBorderPoint> border;
    for (const auto& b : chart.border)
        if (Plausible(b.latitude, b.longitude)) border.push_back(b);
    // A closed border repeats its first point last.
    if (border.size() > 3 && border.front().latitude == border.back().latitude &&
        border.front().longitude == border.back().longitude)
        border.pop_back();
    // Without a fit, or with fewer than 3 corners left, the map text simply goes out without a
    // border.
    if (!fit || border.size() < 3) return lines;
    std::vector<std::pair<long, long>> pixels;
    for (const auto& b : border) {
        const auto [x, y] = fit->Apply(b.longitude, b.latitude);
        // One corner thrown too far gives up the whole border; lines is still empty here, so
        // nothing half written is returned. The bound also keeps lround within a 32-bit long,
        // which ends at 2147483647.
        if (!std::isfinite(x) || !std::isfinite(y) || std::fabs(x) > 1e9 || std::fabs(y) > 1e9) return lines;
        pixels.emplace_back(std::lround(x), std::lround(y));
    }
    lines.push_back(Format("MMPNUM,%zu", border.size()));
    for (size_t i = 0; i < border.size(); ++i)
        lines.push_back(Format("MMPXY,%zu,%ld,%ld", i + 1, pixels[i].first, pixels[i].second));
    // The corners are numbered as in the MMPXY lines, and the shared number ties a corner's pixels
    // to its degrees.
    for (size_t i = 0; i < border.size(); ++i)
        lines.push_back(Format("MMPLL,%zu,%12.6f,%11.6f", i + 1, border[i].longitude, border[i].latitude));
    return lines;
}

std::string Joined(const std::vector<std::string>& lines, const char* end) {
    std::string text;
    for (const std::string& line : lines) text += line + end;
    return text;
}

}  // namespace

// The checks run in the order reference points, projection, datum, so reason names the first
// obstacle met. On success reason is left as it came in.
std::string ChartOziMap(const BsbChartInfo& chart, const std::string& picture, uint32_t width, uint32_t height,
                        std::string& reason) {
    std::vector<BsbReferencePoint> references;
    for (const auto& r : chart.references)
        if (Plausible(r)) references.push_back(r);
    if (references.size() < 3) {
        reason = "the chart has " + std::to_string(references.size()) + " usable reference points (REF/), 3 are needed";
        return "";
    }
    const std::optional<OziProjection> projection = ProjectionOf(chart, reason);
    if (!projection) return "";
    const std::optional<std::string> datum = DatumOf(chart, reason);
    if (!datum) return "";

    // The order counts: the picture's file name must be the third line, the one RenamedOziMap
    // replaces.
    std::vector<std::string> lines = {
        "OziExplorer Map Data File Version 2.2",
        chart.name.empty() ? picture : chart.name,
        picture,
        "1 ,Map Code,",
        *datum + ",WGS 84,   0.0000,   0.0000,WGS 84",
        "Reserved 1",
        "Reserved 2",
        "Magnetic Variation,,,E",
        "Map Projection," + projection->name + ",PolyCal,No,AutoCalOnly,No,BSBUseWPX,No",
    };
    const std::vector<BsbReferencePoint> points = SpreadPoints(references);
    // Writes 30 lines whatever the chart holds: 12 points fill Point01 to Point12 and leave
    // Point13 to Point30 empty.
    for (size_t i = 0; i < kOziMaxPoints; ++i) lines.push_back(PointLine(i + 1, i < points.size() ? &points[i] : nullptr));
    lines.push_back(projection->setup);
    lines.push_back("Map Feature = MF ; Map Comment = MC     These follow if they exist");
    lines.push_back("Track File = TF      These follow if they exist");
    lines.push_back("Moving Map Parameters = MM?    These follow if they exist");
    lines.push_back("MM0,Yes");
    // The border is fitted through all the usable reference points, not just the spread ones
    // written above.
    for (const std::string& line : BorderLines(chart, references)) lines.push_back(line);
    lines.push_back(Format("IWH,Map Image Width/Height,%u,%u", width, height));
    return Joined(lines, "\r\n");
}

std::string RenamedOziMap(const std::string& mapText, const std::string& picture, uint32_t width, uint32_t height) {
    if (mapText.rfind("OziExplorer Map Data File", 0) != 0) return "";
    // One CRLF anywhere makes the whole result CRLF. The split below strips carriage returns
    // before line feeds, so mixed endings come out uniform.
    const char* end = mapText.find("\r\n") != std::string::npos ? "\r\n" : "\n";
    std::vector<std::string> lines;
    for (size_t start = 0; start < mapText.size();) {
        size_t stop = mapText.find('\n', start);
        if (stop == std::string::npos) stop = mapText.size();
        std::string line = mapText.substr(start, stop - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        // A line feed at the very end brings start to the text's size and ends the loop without an
        // extra empty line; a text lacking one gains it in Joined.
        start = stop + 1;
    }
    if (lines.size() < 3) return "";
    lines[2] = picture;
    // Rewrites only the size lines already there; a text without one gets none added.
    for (std::string& line : lines)
        if (line.rfind("IWH,", 0) == 0) line = Format("IWH,Map Image Width/Height,%u,%u", width, height);
    return Joined(lines, end);
}
