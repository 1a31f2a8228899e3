// Work shared among the cores: how many threads one conversion may use, and running a piece
// of work on that many at once. Results never depend on the number of threads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

// For the whole process; 0 means one per core (the default).
void SetThreadCount(unsigned threads);
// At least 1.
unsigned GetThreadCount();
// The number of cores, at least 1.
unsigned CoreCount();

// Calls work() once on each of `threads` threads, the calling thread being one of them, and
// returns when all have returned. An exception thrown by any is thrown again here.
void RunOnThreads(unsigned threads, const std::function<void()>& work);

// Hands out [0, count) in pieces of `grain` (the last one shorter) to whichever thread asks.
class ChunkCounter {
public:
    ChunkCounter(uint64_t count, uint64_t grain) : m_count(count), m_grain(grain ? grain : 1) {}
    // The next piece [begin, end); false when all are handed out.
    bool Next(uint64_t& begin, uint64_t& end);
    // How many threads are worth it for pieces this size: never more than there are pieces.
    unsigned Threads() const;

private:
    std::atomic<uint64_t> m_next{0};
    uint64_t m_count;
    uint64_t m_grain;
};

// Numbered turns taken one after another by whichever threads hold them: for the steps whose
// result depends on the order of the pieces of work.
class TurnTaking {
public:
    // Waits until every turn before `turn` has ended; false when cancelled.
    bool Wait(uint64_t turn);
    // Ends the current turn, which must be `turn`.
    void End(uint64_t turn);
    // Wakes every waiter with false: a piece of work failed and its turn will not come.
    void Cancel();

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    uint64_t m_current = 0;
    bool m_cancelled = false;
};
