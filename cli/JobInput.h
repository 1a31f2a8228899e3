// The start both file jobs share: the input loaded, an interrupt during the read honoured and
// a failed load reported.
#pragma once

#include "cli/AbortRelay.h"
#include "cli/JobRunner.h"
#include "imagekit/CxImage.h"

// Done when image holds the input; otherwise the job's outcome (Interrupted or Failed).
JobOutcome LoadJobInput(const FileJob& job, CxImage& image, AbortRelay& relay, JobReporter& reporter);
