// Long work that makes no reports of its own (a colour reduction, an encoder) asks through this
// whether to stop: the asking may report progress and let a user interface live, so it happens
// on the thread that made the poll, at most every few hundredths of a second however often the
// work passes by. Helper threads see the answer once it is yes.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

class StopPoll {
public:
    explicit StopPoll(std::function<bool()> ask) : m_ask(std::move(ask)) {}
    StopPoll(const StopPoll&) = delete;
    StopPoll& operator=(const StopPoll&) = delete;

    // True once a stop was asked for; asks when due, and only on the thread that made the poll.
    bool Stop();
    bool Stopped() const { return m_stopped.load(std::memory_order_relaxed); }

private:
    std::function<bool()> m_ask;
    const std::thread::id m_owner = std::this_thread::get_id();
    std::chrono::steady_clock::time_point m_due{};
    std::atomic<bool> m_stopped{false};
};

// For work that may or may not have a poll.
inline bool StopAsked(StopPoll* poll) { return poll && poll->Stop(); }
