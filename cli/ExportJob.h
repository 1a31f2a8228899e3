// Saves one input file as an ordinary picture in one of the export formats.
#pragma once

#include <cstdint>

#include "cli/JobRunner.h"
#include "readers/ReaderOptions.h"

struct ExportRequest {
    int format = 0;         // 0 gif, 1 jpeg, 2 png, 3 bmp, 4 tiff
    uint8_t quality = 90;   // for jpeg
    bool calibration = false;  // an OziExplorer .map beside the picture, where the input has one to give
};

// The picture is written under a temporary name and renamed into place only when complete; no
// ".bak" is kept. So is its calibration. An input with no calibration to give is a warning.
JobOutcome ExportFile(const FileJob& job, const ExportRequest& request, const ReaderOptions& reading,
                      JobReporter& reporter);
