// zmt2conv: the converter's engine for scripts and batches.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/Args.h"
#include "cli/Console.h"
#include "cli/FileWork.h"
#include "cli/HelpText.h"
#include "cli/InfoCommand.h"
#include "cli/JobRunner.h"
#include "cli/Jobs.h"
#include "cli/ProgressDisplay.h"
#include "cli/Signals.h"
#include "cli/Wildcards.h"
#include "cli/WorkerProcess.h"
#include "imagekit/Parallel.h"
#include "imagekit/PixelBudget.h"

namespace {

constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
// Follows the shell convention of 128 plus the signal number, 2 for an interrupt from the
// keyboard.
constexpr int kExitInterrupted = 130;

int Usage(const std::string& error) {
    std::fprintf(stderr, "zmt2conv: %s (see zmt2conv --help)\n", error.c_str());
    return kExitUsage;
}

// "3 files: 2 done, 1 failed, 4.2 s" after a batch of more than one file; with --update, how
// many were up to date too.
void PrintSummary(const RunSummary& summary, size_t files, std::optional<size_t> upToDate,
                  std::chrono::steady_clock::duration took) {
    const double seconds = std::chrono::duration<double>(took).count();
    const std::string left = upToDate ? std::to_string(*upToDate) + " up to date, " : "";
    std::fprintf(stderr, "zmt2conv: %zu files: %zu done, %s%zu failed, %.1f s\n", files, summary.done, left.c_str(),
                 summary.failed, seconds);
}

}  // namespace

// Parent and worker processes both run through here. Each parses its arguments and plans the jobs;
// a worker then runs the single job whose index it was given, while the parent shares out the
// whole list and reports on it.
int main(int argc, char** argv) {
    std::vector<std::string> args = ProgramArguments(argc, argv);
    const std::optional<size_t> workerJob = TakeWorkerJob(args);
    ParseResult parsed = ParseArguments(args);
    if (!parsed.ok) return Usage(parsed.error);
    CliOptions& options = parsed.options;
    if (workerJob) options.recursive = options.update = false;  // the parent has done both
    if (options.command == CliCommand::Help) {
        std::fputs(HelpText().c_str(), stdout);
        return kExitDone;
    }
    if (options.command == CliCommand::Version) {
        std::printf("zmt2conv %s\n", ZMT2_VERSION);
        return kExitDone;
    }
    // A worker is given the list already expanded: the folder may have changed since.
    if (!workerJob) ExpandFileArguments(args, parsed);
    const auto started = std::chrono::steady_clock::now();  // the walk through folders counts too
    std::vector<FileJob> planned;
    std::string error;
    if (!PlanJobs(options, planned, error)) return Usage(error);
    std::vector<FileJob> jobs;
    for (FileJob& job : planned)
        if (!job.upToDate) jobs.push_back(std::move(job));
    // Moving jobs out does not shorten planned, so the difference is the number left out: 5
    // planned and 3 to run give 2 up to date.
    const size_t upToDate = planned.size() - jobs.size();
    // Left to the parent, or each worker would print the same warnings again.
    if (!workerJob)
        for (const std::string& warning : OptionWarnings(options)) std::fprintf(stderr, "zmt2conv: %s\n", warning.c_str());

    // The pixel budget and thread count are set ahead of the worker branch, so they hold in a
    // worker process too.
    SetPixelBudget(options.maxPixels);
    SetThreadCount(ThreadsPerFile(options, jobs.size(), GetThreadCount()));
    InstallInterruptHandlers();
    if (!workerJob) PrepareConsoleOutput();
    if (options.command == CliCommand::Info) return RunInfo(jobs, options.verify, options.json);

    const FileWork work = options.command == CliCommand::Convert ? FileWork::Convert : FileWork::Export;
    const OperationOptions operation = options.Operation();
    WorkerLaunch launch{[work, operation](const FileJob& job, JobReporter& reporter) {
                            return RunFileWork(work, job, operation, reporter);
                        },
                        args, {}};
    // The folders walked and the up-to-date files left out are the parent's: a worker is
    // given its one input and output.
    if (options.recursive || options.update)
        launch.jobArguments = [&args](const FileJob& job) { return ArgumentsForOneJob(args, job.input, job.output); };
    // An index outside the planned list ends as a usage error instead of reading past the vector.
    // A worker returns here and never reaches the display or the summary.
    if (workerJob) return *workerJob < jobs.size() ? RunAsWorker(launch.work, jobs[*workerJob]) : kExitUsage;

    // No more run at once than there are jobs: 8 allowed with 3 files gives 3.
    const unsigned parallel = std::min<unsigned>(options.jobs, unsigned(jobs.size()));
    ProgressDisplay display(!options.quiet && StandardErrorIsTerminal(), jobs.size(), parallel);
    const RunSummary summary = RunJobs(jobs, parallel, display, launch);
    display.Clear();
    // Goes by the planned files, so one converted file beside 4 up to date still gets a summary,
    // with a total of 5.
    if (planned.size() > 1 && !options.quiet && !summary.interrupted)
        PrintSummary(summary, planned.size(), options.update ? std::optional(upToDate) : std::nullopt,
                     std::chrono::steady_clock::now() - started);
    // Tested before the failures, so an interrupted run gives its own exit code even when some
    // files failed.
    if (summary.interrupted) {
        std::fprintf(stderr, "zmt2conv: interrupted; %zu of %zu files done, %zu failed\n", summary.done, jobs.size(),
                     summary.failed);
        return kExitInterrupted;
    }
    return summary.failed > 0 ? kExitFailed : kExitDone;
}
