/*
 * Keeps one process-wide hook, loaded once per query so null check and call agree.
 */
#include "tilemap/WriterFaults.h"

#include <atomic>

namespace {

std::atomic<WriterFaultHook> g_hook{nullptr};

}  // namespace

void SetWriterFaultHook(WriterFaultHook hook) { g_hook = hook; }

bool WriterFaultInjected(WriterFault point) {
    const WriterFaultHook hook = g_hook;
    return hook && hook(point);
}
