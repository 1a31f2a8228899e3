// Runs a function before each step of putting an output in place, for as long as the object
// lives: its result fails the step with that error number, 0 lets the step run.
#pragma once

#include <functional>
#include <utility>

#include "imagekit/ReplaceSteps.h"

namespace testdata {

class ReplaceHook {
public:
    explicit ReplaceHook(std::function<int(ReplaceStep)> onStep) {
        Current() = std::move(onStep);
        SetReplaceStepHook(&Call);
    }
    ~ReplaceHook() {
        SetReplaceStepHook(nullptr);
        Current() = nullptr;
    }
    ReplaceHook(const ReplaceHook&) = delete;
    ReplaceHook& operator=(const ReplaceHook&) = delete;

private:
    static std::function<int(ReplaceStep)>& Current() {
        static std::function<int(ReplaceStep)> onStep;
        return onStep;
    }
    static int Call(ReplaceStep step) { return Current() ? Current()(step) : 0; }
};

}  // namespace testdata
