/*
 * Runs a job in a forked child that reports to the parent through a pipe. After StartWorker the
 * parent polls the read ends with WaitForWorkers, drains them with ReadFromWorker and calls
 * EndWorker once the output has ended. Fork hands the child its job in memory, so nothing travels
 * on a command line and the last two functions are stubs.
 */
#ifndef _WIN32
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "cli/WorkerProcess.h"
#include "cli/WorkerReports.h"

namespace {

// The worker's side: runs one job and exits without touching the parent's state.
[[noreturn]] void RunWorker(int fd, const JobFunction& fn, const FileJob& job) {
    RunJobForParent(fn, job, [fd](std::string_view line) {
        const char* p = line.data();
        size_t left = line.size();
        while (left > 0) {
            ssize_t n = ::write(fd, p, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;  // the parent is gone; the work goes on regardless
            p += n;
            left -= size_t(n);
        }
    });
    ::close(fd);
    // _exit skips the stdio flush, so what the job printed has to be flushed here.
    std::fflush(nullptr);
    ::_exit(0);
}

}  // namespace

bool StartWorker(WorkerProcess& worker, const WorkerLaunch& launch, const std::vector<FileJob>& jobs, size_t job,
                 const std::vector<const WorkerProcess*>& others) {
    int fds[2];
    if (::pipe(fds) != 0) return false;
    std::fflush(nullptr);  // nothing buffered may be written twice
    pid_t pid = ::fork();
    if (pid < 0) {
        const int error = errno;
        ::close(fds[0]);
        ::close(fds[1]);
        errno = error;
        return false;
    }
    if (pid == 0) {
        ::close(fds[0]);
        // Fork copied these read ends; held open here, they would keep another worker from
        // noticing that the parent is gone.
        for (const WorkerProcess* other : others) ::close(other->output);
        RunWorker(fds[1], launch.work, jobs[job]);
    }
    ::close(fds[1]);
    worker.pid = pid;
    worker.output = fds[0];
    return true;
}

void StopWorker(const WorkerProcess& worker) { ::kill(worker.pid, SIGTERM); }

std::vector<size_t> WaitForWorkers(const std::vector<const WorkerProcess*>& workers, int timeoutMs) {
    std::vector<pollfd> fds;
    for (const WorkerProcess* w : workers) fds.push_back(pollfd{w->output, POLLIN, 0});
    std::vector<size_t> ready;
    if (fds.empty() || ::poll(fds.data(), fds.size(), timeoutMs) <= 0) return ready;  // timeout or a signal
    for (size_t i = 0; i < fds.size(); ++i)
        if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) ready.push_back(i);
    return ready;
}

long ReadFromWorker(const WorkerProcess& worker, std::string& out) {
    char buffer[4096];
    ssize_t n = ::read(worker.output, buffer, sizeof buffer);
    // -1 asks for another try after a signal; 0 means the end of the output or a failed read.
    if (n < 0 && errno == EINTR) return -1;
    if (n > 0) out.append(buffer, size_t(n));
    return n > 0 ? long(n) : 0;
}

// Read the output to its end first: a worker blocked on a full pipe would not exit, and this wait
// would not return.
std::string EndWorker(WorkerProcess& worker) {
    int status = 0;
    while (::waitpid(worker.pid, &status, 0) < 0 && errno == EINTR) {
    }
    ::close(worker.output);
    worker = WorkerProcess{};
    return WIFSIGNALED(status) ? "the worker ended by signal " + std::to_string(WTERMSIG(status)) : "";
}

std::optional<size_t> TakeWorkerJob(std::vector<std::string>&) { return std::nullopt; }

int RunAsWorker(const JobFunction&, const FileJob&) { return 1; }
#endif
