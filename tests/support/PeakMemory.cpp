/*
 * Runs the work in a forked child and reports how far it raised the child's peak memory, which
 * keeps the work's allocations out of the calling process. The result and growth come back through
 * a pipe; other changes the work makes in memory are lost with the child. On Windows the work is
 * not run and a default PeakGrowth is returned.
 */
#include "support/PeakMemory.h"

#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace testdata {

PeakGrowth MeasurePeakGrowth(const std::function<int()>& work) {
    PeakGrowth growth;
#if !defined(_WIN32)
    int pipe[2];
    if (::pipe(pipe) != 0) return growth;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(pipe[0]);
        ::close(pipe[1]);
        return growth;
    }
    if (child == 0) {
        ::close(pipe[0]);
        rusage before{}, after{};
        ::getrusage(RUSAGE_SELF, &before);
        const int result = work();
        ::getrusage(RUSAGE_SELF, &after);
        // ru_maxrss is in KiB.
        const int64_t answer[2] = {result, (int64_t(after.ru_maxrss) - before.ru_maxrss) / 1024};
        const bool sent = ::write(pipe[1], answer, sizeof answer) == ssize_t(sizeof answer);
        ::_exit(sent ? 0 : 1);
    }
    ::close(pipe[1]);
    int64_t answer[2] = {-1, 0};
    // The parent's write end is closed by now, so a child that dies unanswered gives end of file
    // here, not an endless wait.
    const bool received = ::read(pipe[0], answer, sizeof answer) == ssize_t(sizeof answer);
    ::close(pipe[0]);
    int status = 0;
    const bool ended = ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    growth.ran = received && ended;
    growth.result = int(answer[0]);
    growth.grownMiB = answer[1];
#else
    (void)work;
#endif
    return growth;
}

}  // namespace testdata
