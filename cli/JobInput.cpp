#include "cli/JobInput.h"

#include "readers/ImageLoader.h"
#include "readers/ReaderDiagnostics.h"

namespace {

// While a file is read, the readers' diagnostics name it and go where the job's errors go,
// above the progress lines (from a worker too).
class DiagnosticsToReporter {
public:
    DiagnosticsToReporter(const std::string& file, JobReporter& reporter) : m_file(file), m_reporter(reporter) {
        SetDiagnosticHandler(&Forward, this);
    }
    ~DiagnosticsToReporter() { SetDiagnosticHandler(nullptr, nullptr); }
    DiagnosticsToReporter(const DiagnosticsToReporter&) = delete;
    DiagnosticsToReporter& operator=(const DiagnosticsToReporter&) = delete;

private:
    static void Forward(void* context, const std::string& line) {
        auto* self = static_cast<DiagnosticsToReporter*>(context);
        self->m_reporter.Error(self->m_file + ": " + line);
    }
    const std::string& m_file;
    JobReporter& m_reporter;
};

}  // namespace

JobOutcome LoadJobInput(const FileJob& job, CxImage& image, AbortRelay& relay, JobReporter& reporter) {
    if (InterruptRequested()) return JobOutcome::Interrupted;
    if (!job.problem.empty()) {
        reporter.Error("Error loading file " + job.input + "! (" + job.problem + ")");
        return JobOutcome::Failed;
    }
    {
        DiagnosticsToReporter diagnostics(job.input, reporter);
        LoadImageFile(job.input, image, &relay, false, &relay.CurrentJob());
    }
    // A read cannot be stopped; an interrupt during it takes effect here.
    if (InterruptRequested()) return JobOutcome::Interrupted;
    if (!image.IsValid()) {
        reporter.Error("Error loading file " + job.input + "! (" + image.GetLastError() + ")");
        return JobOutcome::Failed;
    }
    return JobOutcome::Done;
}
