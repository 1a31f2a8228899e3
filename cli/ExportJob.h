// Saves one input file as an ordinary picture in one of the export formats.
#pragma once

#include "cli/JobRunner.h"

// format: 0 gif, 1 jpeg, 2 png, 3 bmp, 4 tiff.
JobOutcome ExportFile(const FileJob& job, int format, JobReporter& reporter);
