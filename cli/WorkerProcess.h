// A worker process that runs one job and reports on a pipe (see WorkerReports.h). On POSIX
// systems it is a fork that runs the job function itself; on Windows it is the program
// started again with its own arguments and the number of the job to run.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "cli/JobRunner.h"

struct WorkerProcess {
#ifdef _WIN32
    void* process = nullptr;  // HANDLE
    void* output = nullptr;   // read end of its report pipe
    void* control = nullptr;  // write end of its standard input: a byte asks it to stop
#else
    int pid = -1;
    int output = -1;
#endif
};

// Starts a worker for jobs[job]. others: the workers already running (their pipes must not
// leak into the new one). False with errno set when it cannot be started.
bool StartWorker(WorkerProcess& worker, const WorkerLaunch& launch, const std::vector<FileJob>& jobs, size_t job,
                 const std::vector<const WorkerProcess*>& others);

// Asks the worker to stop at its next check, as SIGTERM does.
void StopWorker(const WorkerProcess& worker);

// Waits at most timeoutMs (returning early on an interrupt) until some of the workers have
// output or have ended; their positions in workers.
std::vector<size_t> WaitForWorkers(const std::vector<const WorkerProcess*>& workers, int timeoutMs);

// Appends what the worker has sent. >0: bytes read; 0: its output has ended; <0: nothing
// this time.
long ReadFromWorker(const WorkerProcess& worker, std::string& out);

// Waits for the worker to end and releases it. Empty when it exited by itself, else why not
// ("the worker ended by signal 9").
std::string EndWorker(WorkerProcess& worker);

// The worker's side on Windows: the job number when the program was started as a worker
// (taken out of args); never on POSIX systems, whose workers are forks.
std::optional<size_t> TakeWorkerJob(std::vector<std::string>& args);
// Runs the job, reporting on standard output; the exit status of the worker.
int RunAsWorker(const JobFunction& work, const FileJob& job);
