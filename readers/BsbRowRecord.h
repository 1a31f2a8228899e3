// One row record of a BSB/KAP chart: the row number (7 bits a byte, high bit: more follow),
// then runs, then a 0 byte. A run's start byte holds the colour in the top `depth` of its low
// seven bits and the start of the count in the rest; while the byte last read has its high bit
// set, one more byte adds 7 bits to the count. A run covers count + 1 pixels.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

struct BsbRecordEnd {
    int number = 0;           // the row number
    size_t end = 0;           // just after the record (or the end of the data)
    bool complete = false;    // ended by its 0 byte, not by the end of the data
};

// Reads the row number at pos; numbers longer than four bytes keep their last 28 bits.
inline int ReadBsbRowNumber(const uint8_t* data, size_t size, size_t& pos) {
    int number = 0;
    int b;
    do {
        b = pos < size ? data[pos++] : -1;
        number = (number & 0x1FFFFF) * 128 + (b & 0x7F);
    } while (b >= 0x80);
    return number;
}

// Walks the runs from pos up to the record's 0 byte, calling onRun(colour, count) for each;
// count is pixels - 1, held below 2^32. The number is left 0.
template <class OnRun>
inline BsbRecordEnd WalkBsbRuns(const uint8_t* data, size_t size, size_t pos, int depth, OnRun&& onRun) {
    BsbRecordEnd record;
    const int shift = 7 - depth;
    const unsigned mask = 0x7Fu >> depth;
    while (pos < size) {
        unsigned s = data[pos++];
        if (s == 0) {
            record.complete = true;
            break;
        }
        const int colour = int((s & 0x7F) >> shift);
        uint64_t count = s & mask;
        bool cut = false;
        while (s >= 0x80) {
            if (pos >= size) {
                cut = true;
                break;
            }
            s = data[pos++];
            count = std::min<uint64_t>(count * 128 + (s & 0x7F), UINT32_MAX);
        }
        if (cut) break;
        onRun(colour, uint32_t(count));
    }
    record.end = pos;
    return record;
}

// Walks the record at pos: its number, then its runs as WalkBsbRuns does. The boundaries do
// not depend on the depth, only colours and counts do.
template <class OnRun>
inline BsbRecordEnd WalkBsbRecord(const uint8_t* data, size_t size, size_t pos, int depth, OnRun&& onRun) {
    const int number = ReadBsbRowNumber(data, size, pos);
    BsbRecordEnd record = WalkBsbRuns(data, size, pos, depth, onRun);
    record.number = number;
    return record;
}

// The record's boundaries and row number alone.
inline BsbRecordEnd BsbRecordBounds(const uint8_t* data, size_t size, size_t pos) {
    return WalkBsbRecord(data, size, pos, 7, [](int, uint32_t) {});
}

// The pixels the record's runs add up to at depth (not cut at any width).
inline uint64_t BsbRecordPixels(const uint8_t* data, size_t size, size_t pos, int depth, BsbRecordEnd* bounds = nullptr) {
    uint64_t pixels = 0;
    const BsbRecordEnd end = WalkBsbRecord(data, size, pos, depth, [&](int, uint32_t count) {
        pixels += uint64_t(count) + 1;
    });
    if (bounds) *bounds = end;
    return pixels;
}
