// The start both file jobs share: the input loaded, an interrupt during the read honoured, a
// failed load reported, and what the reader mended reported as warnings naming the file.
#pragma once

#include "cli/AbortRelay.h"
#include "cli/JobRunner.h"
#include "imagekit/CxImage.h"
#include "readers/ReaderOptions.h"

// Done when image holds the input; otherwise the job's outcome (Interrupted or Failed).
JobOutcome LoadJobInput(const FileJob& job, CxImage& image, AbortRelay& relay, JobReporter& reporter,
                        const ReaderOptions& options);
