// What a worker process tells the parent about its one job: one text line per event.
//   P <step> <percent> | N <name> | E <error line> | R <outcome>
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "cli/JobRunner.h"

// Runs fn, turning an escaping exception into a failed job with an error line.
JobOutcome RunGuarded(const JobFunction& fn, const FileJob& job, JobReporter& reporter);

// The worker's side: runs the job and sends every report, the outcome last, through send
// (which writes one whole line, and may fail once the parent is gone).
void RunJobForParent(const JobFunction& fn, const FileJob& job, const std::function<void(std::string_view)>& send);

// The parent's side: the report lines of one worker, shown in its slot of the display.
class WorkerReportReader {
public:
    WorkerReportReader(ProgressDisplay& display, unsigned slot) : m_display(&display), m_slot(slot) {}
    // Takes bytes as they arrive; handles each complete line.
    void Take(std::string_view bytes);
    // The end of the worker's output: handles an unfinished last line.
    void End();
    // The outcome the worker sent, or -1 when none arrived.
    int Outcome() const { return m_outcome; }

private:
    void HandleLines();
    ProgressDisplay* m_display;
    unsigned m_slot;
    std::string m_pending;  // bytes after the last complete line
    int m_outcome = -1;
};
