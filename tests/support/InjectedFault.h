// Makes one of the writer's fault points fail, for as long as the object lives: at its n-th
// pass (0 = the first) and only then.
#pragma once

#include "tilemap/WriterFaults.h"

namespace testdata {

class InjectedFault {
public:
    explicit InjectedFault(WriterFault point, int atPass = 0) {
        Point() = point;
        PassesLeft() = atPass;
        SetWriterFaultHook(&Hook);
    }
    ~InjectedFault() { SetWriterFaultHook(nullptr); }
    InjectedFault(const InjectedFault&) = delete;
    InjectedFault& operator=(const InjectedFault&) = delete;

private:
    static WriterFault& Point() {
        static WriterFault point = WriterFault::TileEncoding;
        return point;
    }
    static int& PassesLeft() {
        static int passes = 0;
        return passes;
    }
    static bool Hook(WriterFault point) { return point == Point() && PassesLeft()-- == 0; }
};

}  // namespace testdata
