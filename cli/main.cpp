// zmt2conv: the converter's engine for scripts and batches.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/Args.h"
#include "cli/Console.h"
#include "cli/ConvertJob.h"
#include "cli/ExportJob.h"
#include "cli/HelpText.h"
#include "cli/InfoCommand.h"
#include "cli/JobRunner.h"
#include "cli/Jobs.h"
#include "cli/ProgressDisplay.h"
#include "cli/Signals.h"
#include "cli/WorkerProcess.h"

namespace {

constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;

int Usage(const std::string& error) {
    std::fprintf(stderr, "zmt2conv: %s (see zmt2conv --help)\n", error.c_str());
    return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args = ProgramArguments(argc, argv);
    const std::optional<size_t> workerJob = TakeWorkerJob(args);
    const ParseResult parsed = ParseArguments(args);
    if (!parsed.ok) return Usage(parsed.error);
    const CliOptions& options = parsed.options;
    if (options.command == CliCommand::Help) {
        std::fputs(kHelpText, stdout);
        return kExitDone;
    }
    std::vector<FileJob> jobs;
    std::string error;
    if (!PlanJobs(options, jobs, error)) return Usage(error);

    InstallInterruptHandlers();
    if (!workerJob) PrepareConsoleOutput();
    if (options.command == CliCommand::Info) return RunInfo(options.files, options.verify, options.json);

    WorkerLaunch launch{nullptr, args};
    if (options.command == CliCommand::Convert) {
        const EncoderSettings settings = options.settings;
        launch.work = [settings](const FileJob& job, JobReporter& reporter) {
            return ConvertFile(job, settings, reporter);
        };
    } else {
        const int format = options.exportFormat;
        launch.work = [format](const FileJob& job, JobReporter& reporter) { return ExportFile(job, format, reporter); };
    }
    if (workerJob) return *workerJob < jobs.size() ? RunAsWorker(launch.work, jobs[*workerJob]) : kExitUsage;

    const unsigned parallel = std::min<unsigned>(options.jobs, unsigned(jobs.size()));
    ProgressDisplay display(!options.quiet && StandardErrorIsTerminal(), jobs.size(), parallel);
    const RunSummary summary = RunJobs(jobs, parallel, display, launch);
    display.Clear();
    if (summary.interrupted) {
        std::fprintf(stderr, "zmt2conv: interrupted; %zu of %zu files done\n", summary.done, jobs.size());
        return kExitInterrupted;
    }
    return summary.failed > 0 ? kExitFailed : kExitDone;
}
