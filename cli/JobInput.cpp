#include "cli/JobInput.h"

#include "readers/ImageLoader.h"

JobOutcome LoadJobInput(const FileJob& job, CxImage& image, AbortRelay& relay, JobReporter& reporter) {
    if (InterruptRequested()) return JobOutcome::Interrupted;
    LoadImageFile(job.input, image, &relay, false, &relay.CurrentJob());
    // A read cannot be stopped; an interrupt during it takes effect here.
    if (InterruptRequested()) return JobOutcome::Interrupted;
    if (!image.IsValid()) {
        reporter.Error("Error loading file " + job.input + "!");
        return JobOutcome::Failed;
    }
    return JobOutcome::Done;
}
