// Saves one input file as an ordinary picture in one of the export formats.
#pragma once

#include <cstdint>

#include "cli/JobRunner.h"

// format: 0 gif, 1 jpeg, 2 png, 3 bmp, 4 tiff; quality is for jpeg. The picture is written
// under a temporary name and renamed into place only when complete; no ".bak" is kept.
JobOutcome ExportFile(const FileJob& job, int format, uint8_t quality, JobReporter& reporter);
