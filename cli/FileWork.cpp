/*
 * Carries out one conversion or export and turns its result into a JobOutcome. RunFileWork first
 * deals with an interrupt or a problem already noted in the job, then calls the engine with a
 * JobHost. Through that host the engine reports progress and asks whether to stop.
 */
#include "cli/FileWork.h"

#include "cli/Signals.h"
#include "engine/ConvertToZmt2.h"
#include "engine/ExportPicture.h"

namespace {

// Progress to the reporter; Ctrl-C (or the parent's stop) is the stop request. An export
// shows the name of the file it writes once the input is read.
class JobHost : public OperationHost {
public:
    JobHost(JobReporter& reporter, std::string writingName) : m_reporter(reporter), m_writingName(std::move(writingName)) {}
    void OnProgress(int step, int percent) override { m_reporter.OnProgress(step, percent); }
    bool StopRequested() override { return InterruptRequested(); }
    void WritingBegins() override {
        // The name is empty for a conversion, which keeps the name already shown.
        if (!m_writingName.empty()) m_reporter.SetName(m_writingName);
    }

private:
    JobReporter& m_reporter;
    std::string m_writingName;
};

}  // namespace

JobOutcome RunFileWork(FileWork work, const FileJob& job, const OperationOptions& options, JobReporter& reporter) {
    if (InterruptRequested()) return JobOutcome::Interrupted;
    // Such a job is reported as a loading failure without starting the engine.
    if (!job.problem.empty()) {
        reporter.Error(FailureLine(OperationResult::Loading, job, job.problem));
        return JobOutcome::Failed;
    }
    JobHost host(reporter, work == FileWork::Export ? job.output : "");
    const OperationResult result = work == FileWork::Convert ? ConvertToZmt2(job.input, job.output, options, host)
                                                             : ExportPicture(job.input, job.output, options, host);
    // Warnings go out before the outcome is examined, so a cancelled or failed job shows them too.
    for (const std::string& warning : result.warnings) reporter.Error(WarningLine(job.input, warning));
    switch (result.outcome.kind()) {
        case Outcome::Done: return JobOutcome::Done;
        case Outcome::Cancelled: return JobOutcome::Interrupted;
        // Leaves the switch for the failure line below, the only place where failure() is read.
        case Outcome::Failed: break;
    }
    reporter.Error(FailureLine(result.stage, job, result.outcome.failure().Message()));
    return JobOutcome::Failed;
}
