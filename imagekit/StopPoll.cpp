/*
 * Limits a stop question by thread and time, and remembers a yes for good.
 */
#include "imagekit/StopPoll.h"

namespace {
constexpr std::chrono::milliseconds kAskEvery{40};
}  // namespace

bool StopPoll::Stop() {
    // Only the owner gets past this line, so m_due needs no lock.
    if (Stopped() || std::this_thread::get_id() != m_owner) return Stopped();
    const auto now = std::chrono::steady_clock::now();
    if (now < m_due) return false;
    m_due = now + kAskEvery;
    if (m_ask()) m_stopped.store(true, std::memory_order_relaxed);
    return Stopped();
}
