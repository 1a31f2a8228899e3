#include "imagekit/Parallel.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace {

std::atomic<unsigned> g_threads{0};

}  // namespace

void SetThreadCount(unsigned threads) { g_threads = threads; }

unsigned GetThreadCount() {
    const unsigned threads = g_threads;
    return threads ? threads : CoreCount();
}

unsigned CoreCount() { return std::max(1u, std::thread::hardware_concurrency()); }

void RunOnThreads(unsigned threads, const std::function<void()>& work) {
    if (threads <= 1) {
        work();
        return;
    }
    std::mutex mutex;
    std::exception_ptr failure;
    auto guarded = [&]() {
        try {
            work();
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex);
            if (!failure) failure = std::current_exception();
        }
    };
    std::vector<std::thread> helpers;
    helpers.reserve(threads - 1);
    try {
        for (unsigned i = 1; i < threads; ++i) helpers.emplace_back(guarded);
    } catch (...) {
        // No more threads to be had: those started and this one do the work.
    }
    guarded();
    for (std::thread& helper : helpers) helper.join();
    if (failure) std::rethrow_exception(failure);
}

bool ChunkCounter::Next(uint64_t& begin, uint64_t& end) {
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
    m_changed.wait(lock, [&] { return m_cancelled || m_current == turn; });
    return !m_cancelled;
}

void TurnTaking::End(uint64_t turn) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_current == turn) ++m_current;
    }
    m_changed.notify_all();
}

void TurnTaking::Cancel() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_cancelled = true;
    }
    m_changed.notify_all();
}
