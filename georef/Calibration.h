// The calibration written beside an exported picture: an OziExplorer .map that ties its pixels to
// latitude and longitude, made from a chart's georeferencing or from an OZF2 map's own .map.
#pragma once

#include <cstdint>
#include <string>

#include "readers/BsbChartInfo.h"

enum class CalibrationOutcome {
    Written,
    NotAvailable,  // the input has no calibration to give (a warning, not a failure)
    Failed,        // the file could not be written
};

// The picture's name with its extension replaced by ".map".
std::string CalibrationPathFor(const std::string& picturePath);

// The .map an OZF2 map carries (its name with ".map" or ".MAP"); empty for other inputs or
// when there is none.
std::string OwnCalibrationOf(const std::string& input);

// Writes the calibration of input for picturePath (width x height pixels, the input's whole
// picture) under CalibrationPathFor, put in place whole as the picture is, with no ".bak": a
// chart's from chart, what its reader found in its header; an OZF2 map's from its own .map.
// message says why when it is not written.
CalibrationOutcome WriteCalibration(const std::string& input, const BsbChartInfo& chart, const std::string& picturePath,
                                    uint32_t width, uint32_t height, std::string& message);
