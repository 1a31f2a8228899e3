// Runs one job per input file, one at a time or N at once. Parallel jobs run in worker
// processes: each file's work is exactly what a single run does, whatever global state the
// readers and encoders keep, and a worker that dies takes only its own file with it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "cli/Jobs.h"
#include "cli/ProgressDisplay.h"
#include "imagekit/ProgressSink.h"

enum class JobOutcome { Done, Failed, Interrupted };

// What a job reports while it works: progress through OnProgress, the name to show, and
// error lines for standard error.
class JobReporter : public ProgressSink {
public:
    virtual void SetName(const std::string& name) = 0;
    virtual void Error(const std::string& line) = 0;
};

using JobFunction = std::function<JobOutcome(const FileJob& job, JobReporter& reporter)>;

// What a job needs to run, in this process or in a worker process.
struct WorkerLaunch {
    JobFunction work;
    std::vector<std::string> arguments;  // the program's own, without its name (Windows workers)
    // When set, a Windows worker is started with these for its job alone instead (as job 0).
    std::function<std::vector<std::string>(const FileJob& job)> jobArguments;
};

struct RunSummary {
    size_t done = 0;    // finished and written
    size_t failed = 0;  // reported as failed
    bool interrupted = false;
};

// Runs launch.work for every job in order, at most parallel at once. After an interrupt no
// new job starts; running ones are asked to stop (workers get SIGTERM) and waited for.
RunSummary RunJobs(const std::vector<FileJob>& jobs, unsigned parallel, ProgressDisplay& display,
                   const WorkerLaunch& launch);
