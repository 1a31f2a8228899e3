// OziExplorer ".map" calibration files, the form most hiking and sailing map programs read: a
// picture's name, its datum and projection, and up to 30 points tying pixels to latitude and
// longitude.
#pragma once

#include <cstdint>
#include <string>

#include "readers/BsbChartInfo.h"

inline constexpr size_t kOziMaxPoints = 30;

// The .map text for picture (a file name, written as given) of width x height pixels made
// from a chart's whole picture; empty with the reason when the chart's georeferencing cannot be
// expressed: fewer than 3 reference points, or a projection or datum OziExplorer files do not
// name here.
std::string ChartOziMap(const BsbChartInfo& chart, const std::string& picture, uint32_t width, uint32_t height,
                        std::string& reason);

// An OZF2 map's own .map text made to name picture (width x height) instead of the map; empty
// when the text is no OziExplorer map file.
std::string RenamedOziMap(const std::string& mapText, const std::string& picture, uint32_t width, uint32_t height);
