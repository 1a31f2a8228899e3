// What a BSB/KAP chart's header says about the chart beyond its picture: name, scale, the
// georeferencing (projection, datum, reference points, border) and the colour tables it carries.
#pragma once

#include <string>
#include <vector>

struct BsbReferencePoint {
    double x = 0, y = 0;        // pixel column and row from the top-left corner
    double latitude = 0, longitude = 0;
};

struct BsbBorderPoint {
    double latitude = 0, longitude = 0;
};

struct BsbTableLines {
    int table = 0;  // position in the palette list (BsbPalettes.h)
    int lines = 0;
};

struct BsbChartInfo {
    std::string name;                // NA= of BSB/ (or of an old NOS/ header)
    std::string number;              // NU=
    std::string scale;               // KNP/SC=
    std::string projection;          // KNP/PR=
    std::string projectionParameter; // KNP/PP=
    std::string datum;               // KNP/GD=
    std::string units;               // KNP/UN=
    std::vector<BsbReferencePoint> references;  // REF/
    std::vector<BsbBorderPoint> border;         // PLY/
    std::vector<BsbTableLines> palettes;        // in palette list order
};

// Tags and their continuation lines (lines that start with a space) from the header text.
BsbChartInfo ParseBsbChartInfo(const std::string& headerText);
