/*
 * Carries the progress, name, errors and outcome of one job as text lines from a worker process to
 * its parent. On the sending side the job runs under a guard against exceptions, and a reporter
 * turns its events into lines, with the outcome last. On the receiving side bytes collect in a
 * buffer until a line is complete; its first letter then decides whether it goes to the display or
 * is kept as the outcome.
 */
#include "cli/WorkerReports.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace {

class LineReporter : public JobReporter {
public:
    explicit LineReporter(const std::function<void(std::string_view)>& send) : m_send(send) {}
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
        // A newline inside a name or message would end the line early and let its tail be read as
        // another event, so "a\nb" goes out as "a b".
        for (char& c : line)
            if (c == '\n') c = ' ';
        line += '\n';
        m_send(line);
    }
    const std::function<void(std::string_view)>& m_send;
    // Percentages and steps start at -1 so that a first report of step 0 at 0 percent still
    // differs and is sent.
    int m_step = -1;
    int m_percent = -1;
};

}  // namespace

JobOutcome RunGuarded(const JobFunction& fn, const FileJob& job, JobReporter& reporter) {
    try {
        return fn(job, reporter);
    } catch (const std::exception& e) {
        reporter.Error(FailureLine(OperationResult::Writing, job, e.what()));
    } catch (...) {
        reporter.Error(FailureLine(OperationResult::Writing, job, ""));
    }
    return JobOutcome::Failed;
}

void RunJobForParent(const JobFunction& fn, const FileJob& job, const std::function<void(std::string_view)>& send) {
    LineReporter reporter(send);
    reporter.Finish(RunGuarded(fn, job, reporter));
}

void WorkerReportReader::Take(std::string_view bytes) {
    m_pending.append(bytes);
    HandleLines();
}

void WorkerReportReader::End() {
    if (m_pending.empty()) return;
    m_pending += '\n';
    HandleLines();
}

void WorkerReportReader::HandleLines() {
    size_t start = 0;
    for (size_t nl; (nl = m_pending.find('\n', start)) != std::string::npos; start = nl + 1) {
        const std::string line = m_pending.substr(start, nl - start);
        // A shorter line has no room for the letter and its space, and substr(2) would throw on
        // it.
        if (line.size() < 2) continue;
        const std::string rest = line.substr(2);
        switch (line[0]) {
            case 'P': {
                int step = 0, percent = 0;
                if (std::sscanf(rest.c_str(), "%d %d", &step, &percent) == 2) m_display->Step(m_slot, step, percent);
                break;
            }
            case 'N': m_display->SetName(m_slot, rest); break;
            case 'E': m_display->Message(rest); break;
            case 'R': m_outcome = std::atoi(rest.c_str()); break;
            default: break;
        }
    }
    // Keeps what follows the last newline: after "P 1 50\nP 1" the piece "P 1" waits for the next
    // bytes.
    m_pending.erase(0, start);
}
