// A chart's bytes, read from its file a window at a time, so that a large chart costs no
// buffer of its size and a file shortened meanwhile gives a failed read, not a fault. A ".no1"
// chart's bytes are decoded as they are read.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "imagekit/ByteSource.h"
#include "imagekit/Status.h"
#include "readers/BsbRowRecord.h"

class ChartFile {
public:
    // The system's reason when the file cannot be opened, NotReadWhole for no regular file.
    Status Open(const std::string& path);
    // From now on the bytes are these, held in memory (a chart mended as a whole).
    void Adopt(std::vector<uint8_t> bytes);
    // Another reader of the same bytes with a window of its own, for another thread.
    ChartFile Reader() const;

    uint64_t Size() const { return m_shared ? m_shared->source->Size() : 0; }
    // The bytes from pos on: `available` of them, min(want, Size() - pos) unless a read failed.
    // Valid until the next call; never null.
    const uint8_t* At(uint64_t pos, size_t want, size_t& available);
    // Every byte, or why not.
    Status ReadAll(std::vector<uint8_t>& bytes);
    // Why a read failed; ok while none has.
    const Status& Failure() const { return m_failure; }

private:
    struct Shared {
        std::unique_ptr<ByteSource> source;
        std::vector<uint8_t> memory;  // adopted bytes
        bool no1 = false;
        std::mutex reading;           // a file source reads from one position at a time
    };
    std::shared_ptr<Shared> m_shared;
    std::vector<uint8_t> m_window;
    uint64_t m_windowStart = 0;
    size_t m_windowLength = 0;
    Status m_failure;
};

// Walks the row record starting at pos: walk(data, size) gets the bytes from pos on and
// returns the record's end as BsbRecordBounds does; the window widens and the walk starts over
// until the record ends in it or the bytes reach `end` (or a read fails). Records are short;
// a damaged one is read as far as it goes.
template <class Walk>
BsbRecordEnd WalkBsbRecordAt(ChartFile& bytes, uint64_t pos, uint64_t end, Walk&& walk) {
    end = std::min(end, bytes.Size());
    size_t available = 0;
    if (pos >= end) return walk(bytes.At(bytes.Size(), 0, available), size_t(0));
    for (size_t want = 4096;; want *= 2) {
        const uint64_t left = end - pos;
        const size_t asked = size_t(std::min<uint64_t>(want, left));
        const uint8_t* data = bytes.At(pos, asked, available);
        const BsbRecordEnd record = walk(data, available);
        if (record.complete || available < asked || asked == left) return record;
    }
}
