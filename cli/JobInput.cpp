#include "cli/JobInput.h"

#include "imagekit/PixelBudget.h"
#include "readers/ImageLoader.h"

JobOutcome LoadJobInput(const FileJob& job, CxImage& image, AbortRelay& relay, JobReporter& reporter) {
    if (InterruptRequested()) return JobOutcome::Interrupted;
    ClearPixelBudgetRefusal();
    LoadImageFile(job.input, image, &relay, false, &relay.CurrentJob());
    // A read cannot be stopped; an interrupt during it takes effect here.
    if (InterruptRequested()) return JobOutcome::Interrupted;
    if (!image.IsValid()) {
        std::string message = "Error loading file " + job.input + "!";
        if (!PixelBudgetRefusal().empty()) message += " (" + PixelBudgetRefusal() + ")";
        reporter.Error(message);
        return JobOutcome::Failed;
    }
    return JobOutcome::Done;
}
