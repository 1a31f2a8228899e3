#include "cli/JobRunner.h"

#include <cerrno>
#include <cstring>

#include "cli/Signals.h"
#include "cli/WorkerProcess.h"
#include "cli/WorkerReports.h"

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
    // Catches an interrupt that arrived after the last check in the loop; the summary is then
    // marked interrupted even if every job finished.
    if (InterruptRequested()) summary.interrupted = true;
    return summary;
}

struct Worker {
    WorkerProcess process;
    size_t job = 0;
    unsigned slot = 0;
    WorkerReportReader reports;
    bool stopSent = false;
};

JobOutcome FinishWorker(Worker& w, ProgressDisplay& display, const FileJob& job) {
    const std::string why = EndWorker(w.process);
    w.reports.End();
    const int outcome = w.reports.Outcome();
    if (outcome >= 0 && outcome <= int(JobOutcome::Interrupted) && why.empty()) return JobOutcome(outcome);
    display.Message(FailureLine(OperationResult::Writing, job, why.empty() ? "the worker ended early" : why));
    return JobOutcome::Failed;
}

RunSummary RunInWorkers(const std::vector<FileJob>& jobs, unsigned parallel, ProgressDisplay& display,
                        const WorkerLaunch& launch) {
    RunSummary summary;
    std::vector<Worker> running;
    std::vector<bool> slotBusy(parallel, false);
    size_t next = 0;
    auto processes = [&running]() {
        std::vector<const WorkerProcess*> list;
        for (const Worker& w : running) list.push_back(&w.process);
        return list;
    };
    while (next < jobs.size() || !running.empty()) {
        const bool interrupted = InterruptRequested();
        if (interrupted && running.empty()) break;  // no new file starts after an interrupt
        if (interrupted) {
            summary.interrupted = true;
            for (Worker& w : running)
                if (!w.stopSent) {
                    StopWorker(w.process);
                    w.stopSent = true;
                }
        }
        if (!interrupted && next < jobs.size() && running.size() < parallel) {
            unsigned slot = 0;
            while (slotBusy[slot]) ++slot;
            Worker w{WorkerProcess{}, next, slot, WorkerReportReader(display, slot), false};
            display.Begin(w.slot, jobs[next].input);
            if (StartWorker(w.process, launch, jobs, next, processes())) {
                slotBusy[w.slot] = true;
                running.push_back(std::move(w));
            } else {
                display.Message(FailureLine(OperationResult::Writing, jobs[next],
                                            std::string("cannot start a worker: ") + std::strerror(errno)));
                Count(summary, JobOutcome::Failed, display, w.slot);
            }
            ++next;
            continue;
        }
        const std::vector<size_t> ready = WaitForWorkers(processes(), 200);
        for (size_t r = ready.size(); r-- > 0;) {
            const size_t i = ready[r];
            Worker& w = running[i];
            std::string bytes;
            const long n = ReadFromWorker(w.process, bytes);
            if (n < 0) continue;
            if (n > 0) {
                w.reports.Take(bytes);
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
                   const WorkerLaunch& launch) {
    // A single job, or a limit of 0 or 1, needs no worker process.
    if (parallel <= 1 || jobs.size() <= 1) return RunInProcess(jobs, display, launch.work);
    return RunInWorkers(jobs, parallel, display, launch);
}
