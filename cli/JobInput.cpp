/*
 * Loads a job's input through a fixed order of exits: interrupt, problem already attached to the
 * job, interrupt during the read, invalid image, and only after these the reader's warnings.
 */
#include "cli/JobInput.h"

#include "cli/FileDiagnostics.h"
#include "readers/ImageLoader.h"

JobOutcome LoadJobInput(const FileJob& job, CxImage& image, AbortRelay& relay, JobReporter& reporter,
                        const ReaderOptions& options) {
    if (InterruptRequested()) return JobOutcome::Interrupted;
    if (!job.problem.empty()) {
        reporter.Error("Error loading file " + job.input + "! (" + job.problem + ")");
        return JobOutcome::Failed;
    }
    ReaderWarnings warnings;
    {
        // The inner block removes the diagnostic handler as soon as the read ends, before the
        // reporter lambda and warnings are dealt with further.
        FileDiagnostics diagnostics(job.input, [&reporter](const std::string& line) { reporter.Error(line); });
        LoadImageFile(job.input, image, &relay, false, &relay.CurrentJob(), options, &warnings);
    }
    // A read cannot be stopped; an interrupt during it takes effect here.
    if (InterruptRequested()) return JobOutcome::Interrupted;
    if (!image.IsValid()) {
        reporter.Error("Error loading file " + job.input + "! (" + image.GetLastError() + ")");
        return JobOutcome::Failed;
    }
    for (const std::string& warning : warnings) reporter.Error(job.input + ": warning: " + warning);
    return JobOutcome::Done;
}
