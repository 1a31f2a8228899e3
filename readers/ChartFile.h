// A chart's bytes, read from its file a window at a time, so that a large chart costs no
// buffer of its size and a file shortened meanwhile gives a failed read, not a fault. A ".no1"
// chart's bytes are decoded as they are read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "imagekit/ByteSource.h"
#include "imagekit/Status.h"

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

// The row record starting at pos, whole unless it runs to `end` (or the read failed): its bytes
// from pos on, `size` of them. Records are short; a damaged one is read as far as it goes.
const uint8_t* BsbRecordAt(ChartFile& bytes, uint64_t pos, uint64_t end, size_t& size);
