// Work shared among the cores: how many threads one conversion may use, and running a piece
// of work on that many at once. Results never depend on the number of threads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "imagekit/Status.h"

// For the whole process; 0 means one per core. Starts from the environment variable
// ZMT2_THREADS when it holds a number, else 0.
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
    // Waits until every turn before `turn` has ended (at once when `turn` has ended too);
    // false when cancelled.
    bool Wait(uint64_t turn);
    // Ends `turn` when it is the current one; nothing otherwise.
    void End(uint64_t turn);
    // Wakes every waiter with false: a piece of work failed and its turn will not come.
    void Cancel();

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    uint64_t m_current = 0;
    bool m_cancelled = false;
};

// Items 0, 1, 2, ... of bytes made on `threads` threads, the calling one among them, at most a
// few ahead of the one the calling thread takes, and taken in order. The calling thread makes
// items too while it waits for the one it takes; with one thread each item is made when taken.
class OrderedProduction {
public:
    // Makes item `index` into `bytes` (its memory reused from item to item); a failure stops
    // the production. Each thread makes its own maker, for its own working state.
    using Maker = std::function<Status(uint64_t index, std::vector<uint8_t>& bytes)>;

    OrderedProduction(uint64_t count, unsigned threads, const std::function<Maker()>& newMaker);
    ~OrderedProduction();  // stops and waits for the helpers
    OrderedProduction(const OrderedProduction&) = delete;
    OrderedProduction& operator=(const OrderedProduction&) = delete;

    // Item `index`, the one after the item taken last; valid until the next call. Null when it
    // could not be made, and `failure` says why.
    const std::vector<uint8_t>* Take(uint64_t index, Status& failure);
    // No further items are started; those being made are finished.
    void Stop();

private:
    enum class State : uint8_t { Empty, Ready, Failed };
    struct Slot {
        std::vector<uint8_t> bytes;
        State state = State::Empty;
        Status failure;
    };
    void Help();
    // Whether an item may be started now (called with the lock held).
    bool CanStart() const;
    // Makes the next item with `make`, the lock released meanwhile.
    void MakeNext(std::unique_lock<std::mutex>& lock, Maker& make);

    uint64_t m_count;
    std::vector<Slot> m_slots;
    std::function<Maker()> m_newMaker;
    Maker m_own;  // the calling thread's
    bool m_ownMade = false;
    std::mutex m_mutex;
    std::condition_variable m_slotFreed;  // helpers wait on it for room
    std::condition_variable m_itemDone;   // the taker waits on it for its item
    unsigned m_idleHelpers = 0;
    bool m_takerWaiting = false;
    uint64_t m_nextToStart = 0;
    uint64_t m_nextToTake = 0;
    bool m_stopped = false;
    std::vector<std::thread> m_helpers;
};
