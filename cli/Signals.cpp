/*
 * Holds the latest stop signal in one lock-free number, 0 meaning none, which a handler sets and
 * the running work polls.
 */
#include "cli/Signals.h"

#include <atomic>

namespace {

std::atomic<int> g_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the flag is written from a signal handler");

}  // namespace

void RequestInterrupt(int signal) { g_signal.store(signal, std::memory_order_relaxed); }

bool InterruptRequested() { return g_signal.load(std::memory_order_relaxed) != 0; }

int InterruptSignal() { return g_signal.load(std::memory_order_relaxed); }
