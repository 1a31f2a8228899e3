// How much memory a piece of work needs at its peak, measured in a child process so that what
// the test process already holds does not count.
#pragma once

#include <cstdint>
#include <functional>

namespace testdata {

struct PeakGrowth {
    bool ran = false;       // the child ran and ended (never on Windows, which has no fork)
    int result = -1;        // what work() returned
    int64_t grownMiB = 0;   // growth of the child's peak resident memory while work() ran
};

PeakGrowth MeasurePeakGrowth(const std::function<int()>& work);

}  // namespace testdata
