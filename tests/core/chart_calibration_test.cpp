// What a chart's header says beyond its picture, and the OziExplorer calibration made of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "georef/OziMap.h"
#include "georef/PointFit.h"
#include "readers/BsbChartInfo.h"
#include "readers/BsbReader.h"
#include "support/TestData.h"

namespace {

// Feeds small header texts and one bundled chart to the header parser, hands the parsed chart to
// the calibration writer, and checks the map text that comes back. ReadPoints goes the other way
// and turns the point lines of a written map into numbers again, so that they can be compared with
// the chart's own reference points. The renaming of a finished map and the fit from degrees to
// pixels are tested on their own. Where the writer gives an empty map, the reason string tells
// why. The tests share no state.
struct InfoCase {
    const char* name;
    std::string text;
    std::string chartName, scale, projection, parameter, datum;
    size_t references, border;
};

TEST(ChartInfo, TagsAndContinuationLines) {
    // An empty expected string means that the tag is absent from the text. The "points" case
    // counts what survives: REF/3 has "x" for a pixel and PLY/2 has no longitude, so three REF/
    // lines give 2 references and two PLY/ lines give 1 border point.
    const std::vector<InfoCase> cases = {
        {"four-space continuations", "BSB/NA=Bay,NU=7\nKNP/SC=5000,GD=WGS84\n    PR=MERCATOR,PP=-41.0\n", "Bay", "5000",
         "MERCATOR", "-41.0", "WGS84", 0, 0},
        {"one-space continuations", "BSB/NA=Bay\nKNP/SC=5000\n PR=TRANSVERSE MERCATOR, PP=173\n GD=NAD83\n", "Bay", "5000",
         "TRANSVERSE MERCATOR", "173", "NAD83", 0, 0},
        {"old NOS/ header", "NOS/NA=Old Chart,RA=0,0,640,480\n", "Old Chart", "", "", "", "", 0, 0},
        {"points", "REF/1,10,20,-41.5,172.25\nREF/2,30,40,-41.75,172.5\nREF/3,x,1,2,3\nPLY/1,-41,172\nPLY/2,-42\n", "", "",
         "", "", "", 2, 1},
        {"the first KNP/ holds", "KNP/SC=1\nKNP/SC=2\n", "", "1", "", "", "", 0, 0},
    };
    for (const InfoCase& c : cases) {
        SCOPED_TRACE(c.name);
        const BsbChartInfo info = ParseBsbChartInfo(c.text);
        EXPECT_EQ(info.name, c.chartName);
        EXPECT_EQ(info.scale, c.scale);
        EXPECT_EQ(info.projection, c.projection);
        EXPECT_EQ(info.projectionParameter, c.parameter);
        EXPECT_EQ(info.datum, c.datum);
        EXPECT_EQ(info.references.size(), c.references);
        EXPECT_EQ(info.border.size(), c.border);
    }
    // Index 3 is the "points" case, picked by its place in the table, so a case inserted above it
    // moves the index. Its REF/2,30,40,-41.75,172.5 fixes the order of the fields: x, y, latitude,
    // longitude.
    const BsbChartInfo points = ParseBsbChartInfo(cases[3].text);
    EXPECT_EQ(points.references[1].x, 30);
    EXPECT_EQ(points.references[1].y, 40);
    EXPECT_EQ(points.references[1].latitude, -41.75);
    EXPECT_EQ(points.references[1].longitude, 172.5);
}

// The point lines, read back: pixel, then degrees and minutes with the hemisphere.
struct PointLine {
    int x, y;
    // Signed decimal degrees, negative for south and west.
    double latitude, longitude;
};

std::vector<PointLine> ReadPoints(const std::string& map) {
    std::vector<PointLine> points;
    // The search begins one past the newline just found, or it would find the same line for ever.
    for (size_t at = map.find("\nPoint"); at != std::string::npos; at = map.find("\nPoint", at + 1)) {
        int n, x, y, latD, lonD;
        double latM, lonM;
        char ns, ew;
        // All nine values must be read, so a line with blank fields is left out. "49,
        // 30.000000,S" becomes -(49 + 30 / 60) = -49.5.
        if (std::sscanf(map.c_str() + at + 1, "Point%d,xy,%d,%d,in, deg,%d,%lf,%c,%d,%lf,%c", &n, &x, &y, &latD, &latM, &ns,
                        &lonD, &lonM, &ew) == 9)
            points.push_back({x, y, (latD + latM / 60) * (ns == 'S' ? -1 : 1), (lonD + lonM / 60) * (ew == 'W' ? -1 : 1)});
    }
    return points;
}

// The bundled chart has 100 reference points; the file holds 30, spread to its corners, each
// exactly a reference point of the chart.
TEST(ChartOziMap, ThirtyPointsSpreadOverTheChart) {
    BsbHeader header;
    ASSERT_TRUE(ReadBsbHeader(testdata::Path("NZ61401.KAP").string(), header));
    const BsbChartInfo chart = ParseBsbChartInfo(header.text);
    ASSERT_EQ(chart.references.size(), 100u);
    std::string reason;
    const std::string map = ChartOziMap(chart, "chart.png", 10517, 6966, reason);
    ASSERT_FALSE(map.empty()) << reason;
    const std::vector<PointLine> points = ReadPoints(map);
    ASSERT_EQ(points.size(), kOziMaxPoints);
    double minX = 1e9, maxX = 0, minY = 1e9, maxY = 0;
    for (const PointLine& p : points) {
        minX = std::min(minX, double(p.x));
        maxX = std::max(maxX, double(p.x));
        minY = std::min(minY, double(p.y));
        maxY = std::max(maxY, double(p.y));
        // Pixels must match exactly. Degrees went through text as minutes, so they may differ by
        // the rounding of the last printed digit.
        const auto same = [&](const BsbReferencePoint& r) {
            return r.x == p.x && r.y == p.y && std::fabs(r.latitude - p.latitude) < 1e-7 &&
                   std::fabs(r.longitude - p.longitude) < 1e-7;
        };
        EXPECT_TRUE(std::any_of(chart.references.begin(), chart.references.end(), same)) << p.x << ", " << p.y;
    }
    // The outermost pixels of the chosen points show that thinning 100 points to 30 kept the edges
    // of the chart.
    EXPECT_EQ(minX, 351);
    EXPECT_EQ(maxX, 10167);
    EXPECT_EQ(minY, 327);
    EXPECT_EQ(maxY, 6638);
    EXPECT_NE(map.find("\r\nMMPNUM,22\r\n"), std::string::npos);  // the border, closed by a repeated first point
}

// The three points form a right angle, not a line. PR=UTM must come out under the map format's own
// name, and longitude -123 as 123 with the letter W.
TEST(ChartOziMap, TransverseMercatorNamesItsCentralMeridian) {
    BsbChartInfo chart = ParseBsbChartInfo(
        "KNP/SC=1,GD=WGS 84,PR=UTM,PP=-123.5\nREF/1,0,0,49,-124\nREF/2,100,0,49,-123\nREF/3,0,100,48,-124\n");
    std::string reason;
    const std::string map = ChartOziMap(chart, "c.png", 100, 100, reason);
    ASSERT_FALSE(map.empty()) << reason;
    EXPECT_NE(map.find("\r\nMap Projection,Transverse Mercator,"), std::string::npos) << map;
    EXPECT_NE(map.find("\r\nProjection Setup,     0.000000000,  -123.500000000,     1.000000000,"), std::string::npos) << map;
    EXPECT_NE(map.find("Point02,xy,  100,    0,in, deg,  49,  0.000000,N, 123,  0.000000,W,"), std::string::npos) << map;
    // The same chart without its parameter must be refused, with an empty map and a reason.
    chart.projectionParameter = "";
    EXPECT_EQ(ChartOziMap(chart, "c.png", 100, 100, reason), "");
    EXPECT_EQ(reason, "the chart's transverse Mercator projection has no central meridian (PP=)");
}

TEST(OziMapRename, NamesThePictureAndItsSizeAndKeepsTheRest) {
    EXPECT_EQ(RenamedOziMap("OziExplorer Map Data File Version 2.2\nT\nold.ozf2\nPoint01,x\nIWH,Map Image Width/Height,1,2\n",
                            "new.png", 30, 40),
              "OziExplorer Map Data File Version 2.2\nT\nnew.png\nPoint01,x\nIWH,Map Image Width/Height,30,40\n");
    EXPECT_EQ(RenamedOziMap("not a map\nT\nold.ozf2\n", "new.png", 30, 40), "");
}

// Pixels from degrees through the reference points: exact for a plane that is affine or
// quadratic in them; nothing for points on one line.
TEST(PointFit, FollowsQuadraticPlanesAndRefusesALine) {
    // Twelve samples on a grid of 4 by 3. The squared and the mixed term make an affine fit
    // inexact, so all six terms are needed.
    std::vector<FitSample> samples;
    for (double u : {170.0, 170.5, 171.0, 171.5})
        for (double v : {-41.0, -40.5, -40.0})
            samples.push_back({u, v, 100 * (u - 170) + 3 * (v + 41) * (v + 41), -50 * (v + 41) + (u - 170) * (v + 41)});
    const auto fit = FitPoints(samples);
    ASSERT_TRUE(fit);
    EXPECT_EQ(fit->terms, 6);
    // Here u - 170 is 0.25 and v + 41 is 0.75, a place between the samples: x is 25 + 3 * 0.5625 =
    // 26.6875 and y is -37.5 + 0.1875 = -37.3125.
    const auto [x, y] = fit->Apply(170.25, -40.25);
    EXPECT_NEAR(x, 25 + 3 * 0.5625, 1e-6);
    EXPECT_NEAR(y, -37.5 + 0.25 * 0.75, 1e-6);
    // Samples 0, 1 and 4 are (170, -41), (170, -40.5) and (170.5, -40.5), a triangle: enough for
    // three terms, too few for six.
    const auto affine = FitPoints({samples[0], samples[1], samples[4]});
    ASSERT_TRUE(affine);
    EXPECT_EQ(affine->terms, 3);
    // Four points suffice in number, but with u equal to v throughout they cannot tell the two
    // directions apart.
    EXPECT_FALSE(FitPoints({{1, 1, 0, 0}, {2, 2, 1, 1}, {3, 3, 2, 2}, {4, 4, 3, 3}}));
    EXPECT_FALSE(FitPoints({samples[0], samples[1]}));
}

}  // namespace
