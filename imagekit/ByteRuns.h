// Runs of one byte value, measured eight bytes at a time (plain areas of maps are long runs).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

// How many of the first `limit` bytes equal v.
inline size_t LeadingRun(const uint8_t* bytes, size_t limit, uint8_t v) {
    const uint64_t pattern = 0x0101010101010101ull * v;
    size_t n = 0;
    for (; n + 8 <= limit; n += 8) {
        uint64_t word;
        std::memcpy(&word, bytes + n, 8);
        if (const uint64_t diff = word ^ pattern) {
            const int bit = std::endian::native == std::endian::little ? std::countr_zero(diff) : std::countl_zero(diff);
            return n + size_t(bit / 8);
        }
    }
    while (n < limit && bytes[n] == v) ++n;
    return n;
}
