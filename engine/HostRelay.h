// Between an operation's parts and its host: passes progress on and, once the host asks to
// stop, stops the writer at work through its Abort at the next report.
#pragma once

#include <functional>
#include <string>

#include "engine/Operation.h"
#include "imagekit/CxImage.h"
#include "readers/BsbChartInfo.h"

class HostRelay : public ProgressSink {
public:
    HostRelay(OperationHost& host, AbortableJob* job) : m_host(host), m_job(job) {}
    void OnProgress(int step, int percent) override {
        m_host.OnProgress(step, percent);
        if (m_job && m_host.StopRequested()) m_job->Abort();
    }

private:
    OperationHost& m_host;
    AbortableJob* m_job;
};

// Loads input as reading says and hands the picture to write: cancelled when a stop was asked
// for during the read (a read runs to its end), failed at the Loading stage with the reason, or
// what write came to, with the reading's warnings. A chart's header goes into chart (may be
// null) before write runs.
OperationResult LoadThenWrite(const std::string& input, const ReaderOptions& reading, OperationHost& host,
                              const std::function<OperationResult(CxImage&)>& write, BsbChartInfo* chart = nullptr);
