// Passes progress on to the job's reporter and, once an interrupt has been asked for, stops
// whatever tiled map object is at work through its Abort at the next report.
#pragma once

#include "cli/JobRunner.h"
#include "cli/Signals.h"
#include "tilemap/ProgressSink.h"

class AbortRelay : public ProgressSink {
public:
    explicit AbortRelay(JobReporter& reporter) : m_reporter(reporter) {}

    void OnProgress(int step, int percent) override {
        m_reporter.OnProgress(step, percent);
        if (InterruptRequested() && m_currentJob) {
            m_currentJob->Abort();
            m_abortSent = true;
        }
    }

    // The object at work; the loader sets and clears it while it reads a ZMT2 file.
    AbortableJob*& CurrentJob() { return m_currentJob; }
    // Whether an Abort has reached the current or an earlier object.
    bool AbortSent() const { return m_abortSent; }

private:
    JobReporter& m_reporter;
    AbortableJob* m_currentJob = nullptr;
    bool m_abortSent = false;
};
