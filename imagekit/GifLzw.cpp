#include "imagekit/GifLzw.h"

#include <algorithm>

namespace {

inline uint32_t HashSlot(uint32_t key, uint32_t bits) { return (key * 0x9E3779B1u) >> (32 - bits); }

}  // namespace

CGifLzwWriter::CGifLzwWriter(std::vector<uint8_t>& out) : m_out(out), m_table(size_t(1) << kHashBits) {
    PutCode(kClearCode);
    ResetTable();
}

void CGifLzwWriter::ResetTable() {
    std::fill(m_table.begin(), m_table.end(), Slot{0, 0});
    m_nextCode = kFirstFreeCode;
    m_width = 9;
}

void CGifLzwWriter::PutByte(uint8_t byte) {
    if (m_blockLength == 0) {
        m_blockStart = m_out.size();
        m_out.push_back(0);  // length, set when the block is closed
    }
    m_out.push_back(byte);
    if (++m_blockLength == kBlockSize) {
        m_out[m_blockStart] = uint8_t(kBlockSize);
        m_blockLength = 0;
    }
}

void CGifLzwWriter::PutCode(uint32_t code) {
    m_bits |= uint64_t(code) << m_bitCount;
    m_bitCount += m_width;
    while (m_bitCount >= 8) {
        PutByte(uint8_t(m_bits));
        m_bits >>= 8;
        m_bitCount -= 8;
    }
    // The decoder adds its entry one code later, so it needs the wider width from here on.
    if (m_nextCode >= (1u << m_width) && m_width < kMaxWidth) ++m_width;
}

void CGifLzwWriter::Write(const uint8_t* indices, size_t count) {
    if (count == 0) return;
    size_t i = 0;
    if (m_prefix < 0) m_prefix = indices[i++];
    uint32_t prefix = uint32_t(m_prefix);
    Slot* const table = m_table.data();
    for (; i < count; ++i) {
        const uint32_t index = indices[i];
        const uint32_t key = ((prefix << 8) | index) + 1;
        uint32_t slot = HashSlot(key, kHashBits);
        bool found = false;
        while (table[slot].key != 0) {
            if (table[slot].key == key) {
                found = true;
                break;
            }
            slot = (slot + 1) & kHashMask;
        }
        if (found) {
            prefix = table[slot].code;
            continue;
        }
        PutCode(prefix);
        if (m_nextCode < kCodeLimit) {
            table[slot] = Slot{key, m_nextCode++};
        } else {
            PutCode(kClearCode);
            ResetTable();
        }
        prefix = index;
    }
    m_prefix = int32_t(prefix);
}

void CGifLzwWriter::Finish() {
    if (m_prefix >= 0) PutCode(uint32_t(m_prefix));
    m_prefix = -1;
    PutCode(kEndCode);
    if (m_bitCount > 0) PutByte(uint8_t(m_bits));
    m_bits = 0;
    m_bitCount = 0;
    if (m_blockLength > 0) m_out[m_blockStart] = uint8_t(m_blockLength);
    m_blockLength = 0;
    m_out.push_back(0);
}
