/*
 * Keeps encoder output in the caller's vector, behind what it already held. Write, Read and Seek
 * share one position, an index into the whole vector. A write that finds no memory is noted on the
 * sink and returned as false, not thrown, and leaves the position where it was.
 */
#include "imagekit/ByteSink.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

bool VectorSink::Write(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    try {
        if (m_position == m_out.size()) {
            m_out.insert(m_out.end(), bytes, bytes + size);
        } else {
            if (size > std::numeric_limits<size_t>::max() - m_position) throw std::bad_alloc();
            // Grows only by the overhang: 10 bytes written at index 95 of 100 make the vector 105
            // long.
            if (m_position + size > m_out.size()) m_out.resize(m_position + size);
            std::memcpy(m_out.data() + m_position, bytes, size);
        }
    } catch (...) {
        NoteNoMemory();
        return false;
    }
    m_position += size;
    return true;
}

bool VectorSink::Seek(uint64_t position) {
    if (position > std::numeric_limits<size_t>::max() - m_start) return false;
    // With 100 bytes held before, Seek(8) gives index 108; the vector itself grows only at a later
    // write.
    m_position = m_start + size_t(position);
    return true;
}

size_t VectorSink::Read(void* data, size_t size) {
    if (m_position >= m_out.size()) return 0;
    const size_t n = std::min(size, m_out.size() - m_position);
    std::memcpy(data, m_out.data() + m_position, n);
    m_position += n;
    return n;
}

void VectorSink::Expect(uint64_t bytes) {
    // Only up to a modest bound, so that a large picture does not fail for memory it will not need.
    const uint64_t wanted = m_out.size() + std::min<uint64_t>(bytes, uint64_t(1) << 24);
    // A failed reservation is ignored, since Write reports a real shortage itself.
    try {
        if (wanted > m_out.capacity()) m_out.reserve(size_t(wanted));
    } catch (...) {
    }
}
