/*
 * Splits work among threads while keeping its results in order. ChunkCounter deals out ranges from
 * one atomic counter, TurnTaking holds threads back until their number comes up, and
 * OrderedProduction lets helpers fill a ring of slots that the calling thread empties in sequence.
 * One mutex guards the ring's counters and slot states, but an item's bytes are made outside it by
 * the thread that claimed its index. Where threads cannot be started, the work goes on with those
 * there are.
 */
#include "imagekit/Parallel.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Accepts 1 to 1024 in plain digits; "08", "4x" and "5000" all give 0. Testing the first character
// keeps out the blanks and signs that strtoul would let through.
unsigned StartingThreads() {
    const char* text = std::getenv("ZMT2_THREADS");
    if (!text || *text < '1' || *text > '9') return 0;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    return *end == '\0' && value <= 1024 ? unsigned(value) : 0;
}

std::atomic<unsigned>& Threads() {
    static std::atomic<unsigned> threads{StartingThreads()};
    return threads;
}

}  // namespace

void SetThreadCount(unsigned threads) { Threads() = threads; }

unsigned GetThreadCount() {
    const unsigned threads = Threads();
    return threads ? threads : CoreCount();
}

// hardware_concurrency may return 0 when the number is not known.
unsigned CoreCount() { return std::max(1u, std::thread::hardware_concurrency()); }

void RunOnThreads(unsigned threads, const std::function<void()>& work) {
    if (threads <= 1) {
        work();
        return;
    }
    std::mutex mutex;
    std::exception_ptr failure;
    // An exception leaving a thread's function would end the program, so the first one is kept for
    // the calling thread and later ones are dropped.
    auto guarded = [&]() {
        try {
            work();
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex);
            if (!failure) failure = std::current_exception();
        }
    };
    std::vector<std::thread> helpers;
    // Reserved before any thread starts: a failure here leaves no running thread to be destroyed
    // unjoined.
    helpers.reserve(threads - 1);
    try {
        for (unsigned i = 1; i < threads; ++i) helpers.emplace_back(guarded);
    } catch (...) {
        // No more threads to be had: those started and this one do the work.
    }
    guarded();
    // The helpers use this function's locals by reference, so they must be joined before it
    // returns or throws.
    for (std::thread& helper : helpers) helper.join();
    if (failure) std::rethrow_exception(failure);
}

bool ChunkCounter::Next(uint64_t& begin, uint64_t& end) {
    // Relaxed order is enough, as the atomic addition alone keeps the pieces apart. With count 10
    // and grain 4 the callers get 0-4, 4-8 and 8-10; the next start, 12, is refused.
    const uint64_t start = m_next.fetch_add(m_grain, std::memory_order_relaxed);
    if (start >= m_count) return false;
    begin = start;
    end = std::min(m_count, start + m_grain);
    return true;
}

unsigned ChunkCounter::Threads() const {
    const uint64_t chunks = (m_count + m_grain - 1) / m_grain;
    return unsigned(std::min<uint64_t>(GetThreadCount(), std::max<uint64_t>(chunks, 1)));
}

bool TurnTaking::Wait(uint64_t turn) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [&] { return m_cancelled || m_current >= turn; });
    return !m_cancelled;
}

void TurnTaking::End(uint64_t turn) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_current == turn) ++m_current;
    }
    // Waiters for different turns share this condition, so waking just one could wake the wrong
    // one.
    m_changed.notify_all();
}

void TurnTaking::Cancel() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_cancelled = true;
    }
    m_changed.notify_all();
}

OrderedProduction::OrderedProduction(uint64_t count, unsigned threads, const std::function<Maker()>& newMaker)
    : m_count(count), m_newMaker(newMaker) {
    if (threads <= 1 || count <= 1) {
        m_slots.resize(1);
        return;
    }
    // Four items per thread in the making or waiting: room enough that a thread seldom waits
    // for the writing of the items before.
    m_slots.resize(size_t(threads) * 4);
    try {
        for (unsigned i = 1; i < threads; ++i) m_helpers.emplace_back([this] { Help(); });
    } catch (...) {
        // No more threads to be had: those started and the calling one make the items.
    }
}

OrderedProduction::~OrderedProduction() {
    Stop();
    for (std::thread& helper : m_helpers) helper.join();
}

void OrderedProduction::Stop() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopped = true;
    }
    m_slotFreed.notify_all();
    m_itemDone.notify_all();
}

bool OrderedProduction::CanStart() const {
    // The last test keeps a started item out of a slot still in use. With 8 slots and item 3 being
    // taken, item 10 may start in slot 2, but item 11 would land on slot 3.
    return !m_stopped && m_nextToStart < m_count && m_nextToStart < m_nextToTake + m_slots.size();
}

void OrderedProduction::MakeNext(std::unique_lock<std::mutex>& lock, Maker& make) {
    // Claimed under the lock, so no two threads make the same item or write to the same slot.
    const uint64_t index = m_nextToStart++;
    Slot& slot = m_slots[size_t(index % m_slots.size())];
    lock.unlock();
    Status made(Reason::NoMemory);  // what a maker that could not be had, or threw, leaves
    try {
        if (make) made = make(index, slot.bytes);
    } catch (...) {
        made = Status(Reason::NoMemory);
    }
    lock.lock();
    slot.state = made ? State::Ready : State::Failed;
    slot.failure = made;
    if (!made) {
        m_stopped = true;
        m_slotFreed.notify_all();
    }
    // The taker is woken for its own item or a failure, not for items finished ahead of it.
    if (m_takerWaiting && (index == m_nextToTake || !made)) m_itemDone.notify_one();
}

void OrderedProduction::Help() {
    Maker make;
    try {
        make = m_newMaker();
    } catch (...) {
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        // Sleeps only while the ring is full; once stopped, or with all items started, the helper
        // leaves.
        while (!CanStart() && !m_stopped && m_nextToStart < m_count) {
            ++m_idleHelpers;
            m_slotFreed.wait(lock);
            --m_idleHelpers;
        }
        if (!CanStart()) return;
        MakeNext(lock, make);
    }
}

const std::vector<uint8_t>* OrderedProduction::Take(uint64_t index, Status& failure) {
    failure = Status(Reason::NoMemory);
    if (index >= m_count) return nullptr;
    if (!m_ownMade) {
        m_ownMade = true;
        try {
            m_own = m_newMaker();
        } catch (...) {
        }
    }
    if (m_helpers.empty()) {
        Slot& slot = m_slots[0];
        try {
            if (m_own) failure = m_own(index, slot.bytes);
        } catch (...) {
            failure = Status(Reason::NoMemory);
        }
        // A Status tests true when it holds success.
        return failure ? &slot.bytes : nullptr;
    }
    Slot& slot = m_slots[size_t(index % m_slots.size())];
    std::unique_lock<std::mutex> lock(m_mutex);
    // The item taken before is done with: its slot is free for the next.
    if (index > 0) m_slots[size_t((index - 1) % m_slots.size())].state = State::Empty;
    // Moving this on widens the window in CanStart by one item, which one idle helper is then
    // woken to make.
    m_nextToTake = index;
    if (m_idleHelpers > 0) m_slotFreed.notify_one();
    for (;;) {
        // After a stop, an item already started is still waited for, since its maker will set the
        // slot's state; one never started would not come.
        if (slot.state != State::Empty || (m_stopped && index >= m_nextToStart)) break;
        // Rather than sleep, the taker makes the next item itself, which may be its own or one
        // further ahead.
        if (CanStart()) {
            MakeNext(lock, m_own);
            continue;
        }
        m_takerWaiting = true;
        m_itemDone.wait(lock);
        m_takerWaiting = false;
    }
    if (slot.state == State::Ready) {
        failure = Status();
        return &slot.bytes;
    }
    if (slot.state == State::Failed) failure = slot.failure;
    return nullptr;
}
