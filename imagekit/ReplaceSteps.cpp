/*
 * Lets one process-wide hook decide a step's fault.
 */
#include "imagekit/ReplaceSteps.h"

#include <atomic>

namespace {

std::atomic<ReplaceStepHook> g_hook{nullptr};

}  // namespace

void SetReplaceStepHook(ReplaceStepHook hook) { g_hook = hook; }

int ReplaceStepFault(ReplaceStep step) {
    // Loaded once, so a concurrent removal cannot null it before the call.
    const ReplaceStepHook hook = g_hook;
    return hook ? hook(step) : 0;
}
