// Converts one input file into its ZMT2 file.
#pragma once

#include "cli/JobRunner.h"
#include "readers/ReaderOptions.h"
#include "settings/EncoderSettings.h"

JobOutcome ConvertFile(const FileJob& job, const EncoderSettings& settings, const ReaderOptions& reading,
                       JobReporter& reporter);
