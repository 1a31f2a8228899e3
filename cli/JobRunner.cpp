#include "cli/JobRunner.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

#include "cli/Signals.h"

namespace {

// Reporter of a job that runs in this process.
class DirectReporter : public JobReporter {
public:
    DirectReporter(ProgressDisplay& display, unsigned slot) : m_display(display), m_slot(slot) {}
    void OnProgress(int step, int percent) override { m_display.Step(m_slot, step, percent); }
    void SetName(const std::string& name) override { m_display.SetName(m_slot, name); }
    void Error(const std::string& line) override { m_display.Message(line); }

private:
    ProgressDisplay& m_display;
    unsigned m_slot;
};

// Reporter of a worker: one text line per event on its pipe.
//   P <step> <percent> | N <name> | E <error line> | R <outcome>
class PipeReporter : public JobReporter {
public:
    explicit PipeReporter(int fd) : m_fd(fd) {}
    void OnProgress(int step, int percent) override {
        if (step == m_step && percent == m_percent) return;  // tile loops report far more often
        m_step = step;
        m_percent = percent;
        Send("P " + std::to_string(step) + " " + std::to_string(percent));
    }
    void SetName(const std::string& name) override { Send("N " + name); }
    void Error(const std::string& line) override { Send("E " + line); }
    void Finish(JobOutcome outcome) { Send("R " + std::to_string(int(outcome))); }

private:
    void Send(std::string line) {
        for (char& c : line)
            if (c == '\n') c = ' ';
        line += '\n';
        const char* p = line.data();
        size_t left = line.size();
        while (left > 0) {
            ssize_t n = ::write(m_fd, p, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;  // the parent is gone; the work goes on regardless
            p += n;
            left -= size_t(n);
        }
    }
    int m_fd;
    int m_step = -1;
    int m_percent = -1;
};

JobOutcome RunGuarded(const JobFunction& fn, const FileJob& job, JobReporter& reporter) {
    try {
        return fn(job, reporter);
    } catch (const std::exception& e) {
        reporter.Error("Error while creating/saving file " + job.output + "! (" + e.what() + ")");
    } catch (...) {
        reporter.Error("Error while creating/saving file " + job.output + "!");
    }
    return JobOutcome::Failed;
}

void Count(RunSummary& summary, JobOutcome outcome, ProgressDisplay& display, unsigned slot) {
    if (outcome == JobOutcome::Done) ++summary.done;
    if (outcome == JobOutcome::Failed) ++summary.failed;
    if (outcome == JobOutcome::Interrupted) summary.interrupted = true;
    display.End(slot, outcome != JobOutcome::Interrupted);
}

RunSummary RunInProcess(const std::vector<FileJob>& jobs, ProgressDisplay& display, const JobFunction& fn) {
    RunSummary summary;
    for (const FileJob& job : jobs) {
        if (InterruptRequested()) break;
        display.Begin(0, job.input);
        DirectReporter reporter(display, 0);
        Count(summary, RunGuarded(fn, job, reporter), display, 0);
    }
    if (InterruptRequested()) summary.interrupted = true;
    return summary;
}

struct Worker {
    pid_t pid = -1;
    int fd = -1;
    size_t job = 0;
    unsigned slot = 0;
    std::string pending;  // bytes after the last complete line
    int outcome = -1;     // from the R line
    bool stopSent = false;
};

// Handles complete lines from a worker.
void HandleLines(Worker& w, ProgressDisplay& display) {
    size_t start = 0;
    for (size_t nl; (nl = w.pending.find('\n', start)) != std::string::npos; start = nl + 1) {
        const std::string line = w.pending.substr(start, nl - start);
        if (line.size() < 2) continue;
        const std::string rest = line.substr(2);
        switch (line[0]) {
            case 'P': {
                int step = 0, percent = 0;
                if (std::sscanf(rest.c_str(), "%d %d", &step, &percent) == 2) display.Step(w.slot, step, percent);
                break;
            }
            case 'N': display.SetName(w.slot, rest); break;
            case 'E': display.Message(rest); break;
            case 'R': w.outcome = std::atoi(rest.c_str()); break;
            default: break;
        }
    }
    w.pending.erase(0, start);
}

// The worker's side: runs one job and exits without touching the parent's state.
[[noreturn]] void RunWorker(int fd, const JobFunction& fn, const FileJob& job) {
    PipeReporter reporter(fd);
    reporter.Finish(RunGuarded(fn, job, reporter));
    ::close(fd);
    std::fflush(nullptr);
    ::_exit(0);
}

bool StartWorker(Worker& w, const std::vector<FileJob>& jobs, const std::vector<Worker>& running,
                 const JobFunction& fn) {
    int fds[2];
    if (::pipe(fds) != 0) return false;
    std::fflush(nullptr);  // nothing buffered may be written twice
    pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return false;
    }
    if (pid == 0) {
        ::close(fds[0]);
        for (const Worker& other : running) ::close(other.fd);
        RunWorker(fds[1], fn, jobs[w.job]);
    }
    ::close(fds[1]);
    w.pid = pid;
    w.fd = fds[0];
    return true;
}

JobOutcome FinishWorker(Worker& w, ProgressDisplay& display, const FileJob& job) {
    int status = 0;
    while (::waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {
    }
    ::close(w.fd);
    if (!w.pending.empty()) {
        w.pending += '\n';
        HandleLines(w, display);
    }
    if (w.outcome >= 0 && w.outcome <= int(JobOutcome::Interrupted) && WIFEXITED(status))
        return JobOutcome(w.outcome);
    std::string why = WIFSIGNALED(status) ? "the worker ended by signal " + std::to_string(WTERMSIG(status))
                                          : "the worker ended early";
    display.Message("Error while creating/saving file " + job.output + "! (" + why + ")");
    return JobOutcome::Failed;
}

RunSummary RunInWorkers(const std::vector<FileJob>& jobs, unsigned parallel, ProgressDisplay& display,
                        const JobFunction& fn) {
    RunSummary summary;
    std::vector<Worker> running;
    std::vector<bool> slotBusy(parallel, false);
    size_t next = 0;
    while (next < jobs.size() || !running.empty()) {
        const bool interrupted = InterruptRequested();
        if (interrupted && running.empty()) break;  // no new file starts after an interrupt
        if (interrupted) {
            summary.interrupted = true;
            for (Worker& w : running)
                if (!w.stopSent) {
                    ::kill(w.pid, SIGTERM);
                    w.stopSent = true;
                }
        }
        if (!interrupted && next < jobs.size() && running.size() < parallel) {
            Worker w;
            w.job = next;
            while (slotBusy[w.slot]) ++w.slot;
            display.Begin(w.slot, jobs[next].input);
            if (StartWorker(w, jobs, running, fn)) {
                slotBusy[w.slot] = true;
                running.push_back(std::move(w));
            } else {
                display.Message("Error while creating/saving file " + jobs[next].output +
                                "! (cannot start a worker: " + std::strerror(errno) + ")");
                Count(summary, JobOutcome::Failed, display, w.slot);
            }
            ++next;
            continue;
        }
        std::vector<pollfd> fds;
        for (const Worker& w : running) fds.push_back(pollfd{w.fd, POLLIN, 0});
        if (fds.empty()) continue;
        if (::poll(fds.data(), fds.size(), 200) <= 0) continue;  // timeout or a signal: look at the flag
        for (size_t i = fds.size(); i-- > 0;) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            Worker& w = running[i];
            char buffer[4096];
            ssize_t n = ::read(w.fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n > 0) {
                w.pending.append(buffer, size_t(n));
                HandleLines(w, display);
                continue;
            }
            const JobOutcome outcome = FinishWorker(w, display, jobs[w.job]);
            slotBusy[w.slot] = false;
            Count(summary, outcome, display, w.slot);
            running.erase(running.begin() + long(i));
        }
    }
    if (InterruptRequested()) summary.interrupted = true;
    return summary;
}

}  // namespace

RunSummary RunJobs(const std::vector<FileJob>& jobs, unsigned parallel, ProgressDisplay& display,
                   const JobFunction& fn) {
    if (parallel <= 1 || jobs.size() <= 1) return RunInProcess(jobs, display, fn);
    return RunInWorkers(jobs, parallel, display, fn);
}
