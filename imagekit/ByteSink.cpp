#include "imagekit/ByteSink.h"

#include <algorithm>

bool VectorSink::Write(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    try {
        m_out.insert(m_out.end(), bytes, bytes + size);
    } catch (...) {
        NoteNoMemory();
        return false;
    }
    return true;
}

void VectorSink::Expect(uint64_t bytes) {
    // Only up to a modest bound, so that a large picture does not fail for memory it will not need.
    const uint64_t wanted = m_out.size() + std::min<uint64_t>(bytes, uint64_t(1) << 24);
    try {
        if (wanted > m_out.capacity()) m_out.reserve(size_t(wanted));
    } catch (...) {
    }
}
