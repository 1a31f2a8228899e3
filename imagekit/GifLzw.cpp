/*
 * Turns a stream of colour indices into LZW codes, packs these into bytes and the bytes into
 * sub-blocks. Write extends the current string as long as the table knows it, trying the
 * one-colour runs first, then the last extension used, then the hash table; only a miss puts out a
 * code. The string is carried over between calls, so the way the pixels are split among them does
 * not change the output. Finish must come last, as it flushes the pending string and bits.
 */
#include "imagekit/GifLzw.h"

#include <algorithm>

#include "imagekit/ByteRuns.h"

namespace {

// The product wraps modulo 2^32 and its top bits choose the slot: with 13 bits the shift is 19,
// giving 0 to 8191.
inline uint32_t HashSlot(uint32_t key, uint32_t bits) { return ((key + 1) * 0x9E3779B1u) >> (32 - bits); }

}  // namespace

CGifLzwWriter::CGifLzwWriter(ByteSink& out)
    : m_out(out), m_table(size_t(1) << kHashBits, 0), m_used(new uint16_t[kCodeLimit - kFirstFreeCode]),
      m_child(new uint32_t[kCodeLimit]), m_runCodes(new uint16_t[size_t(256) * kCodeLimit]) {
    PutCode(kClearCode);
    ResetTable();
}

void CGifLzwWriter::ResetTable() {
    // Empties just the slots in use, found through m_used. This must run before m_nextCode is
    // reset, as that is what bounds the loop.
    for (uint32_t code = kFirstFreeCode; code < m_nextCode; ++code) m_table[m_used[code - kFirstFreeCode]] = 0;
    // Longer strings' extensions are cleared when their codes are made again.
    std::fill(m_child.get(), m_child.get() + 256, 0u);
    std::fill(std::begin(m_runMax), std::end(m_runMax), uint16_t(1));
    m_nextCode = kFirstFreeCode;
    m_width = 9;
}

inline void CGifLzwWriter::PutByte(uint8_t byte) {
    m_block[1 + m_blockLength] = byte;
    if (++m_blockLength == kBlockSize) PutBlock();
}

void CGifLzwWriter::PutBlock() {
    m_block[0] = uint8_t(m_blockLength);
    if (!m_failed && !m_out.Write(m_block, 1 + m_blockLength)) m_failed = true;
    m_blockLength = 0;
}

inline void CGifLzwWriter::PutCode(uint32_t code) {
    // Fewer than 8 bits are left over from the last call, so with a code of up to 12 bits the
    // 64-bit buffer cannot overflow.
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
    if (m_prefix < 0) {
        m_prefix = indices[i++];
        m_runColour = uint32_t(m_prefix);
        m_runLength = 1;
    }
    uint32_t prefix = uint32_t(m_prefix);
    uint32_t runColour = m_runColour, runLength = m_runLength;
    uint32_t* const table = m_table.data();
    uint32_t* const child = m_child.get();
    uint16_t* const runCodes = m_runCodes.get();
    while (i < count) {
        const uint32_t index = indices[i];
        // Four pixels of colour A show the run table at work. The second A misses, puts out A and
        // makes 258 for AA, raising m_runMax to 2. The third jumps straight to 258, and the fourth
        // misses again, puts out 258 and makes 259 for AAA.
        if (index == runColour && runLength != 0 && runLength < m_runMax[runColour]) {
            const size_t limit = std::min<size_t>(count - i, m_runMax[runColour] - runLength);
            const size_t same = LeadingRun(indices + i, limit, uint8_t(index));  // at least 1
            runLength += uint32_t(same);
            prefix = runCodes[runColour * kCodeLimit + runLength];
            i += same;
            continue;
        }
        ++i;
        // From here on the string grows past any string of one colour alone, or changes colour.
        const uint32_t memo = child[prefix];
        // The low 9 bits hold index + 1, from 1 to 256, so an empty memo of 0 never matches, not
        // even for index 0.
        if ((memo & 0x1FF) == index + 1) {
            prefix = memo >> 9;
            runLength = 0;
            continue;
        }
        // A code of 12 bits and an index of 8 make a key of 20 bits, which leaves exactly 12 bits
        // of a table entry for the new code.
        const uint32_t key = (prefix << 8) | index;
        uint32_t slot = HashSlot(key, kHashBits);
        uint32_t entry;
        while ((entry = table[slot]) != 0 && (entry >> 12) != key) slot = (slot + 1) & kHashMask;
        if (entry != 0) {
            const uint32_t code = entry & 0xFFF;
            child[prefix] = (code << 9) | (index + 1);
            prefix = code;
            runLength = 0;
            continue;
        }
        PutCode(prefix);
        if (m_nextCode < kCodeLimit) {
            const uint32_t code = m_nextCode++;
            table[slot] = (key << 12) | code;
            m_used[code - kFirstFreeCode] = uint16_t(slot);
            child[code] = 0;
            child[prefix] = (code << 9) | (index + 1);
            if (runLength != 0 && index == runColour) {
                runCodes[runColour * kCodeLimit + runLength + 1] = uint16_t(code);
                m_runMax[runColour] = uint16_t(runLength + 1);
            }
        } else {
            // The clear code must go out before the reset, while the width is still the 12 bits
            // the decoder expects.
            PutCode(kClearCode);
            ResetTable();
        }
        prefix = index;
        runColour = index;
        runLength = 1;
    }
    m_prefix = int32_t(prefix);
    m_runColour = runColour;
    m_runLength = runLength;
}

void CGifLzwWriter::Finish() {
    if (m_prefix >= 0) PutCode(uint32_t(m_prefix));
    m_prefix = -1;
    m_runLength = 0;
    PutCode(kEndCode);
    // The last bits, fewer than 8, go out as one byte padded with zeros at the top.
    if (m_bitCount > 0) PutByte(uint8_t(m_bits));
    m_bits = 0;
    m_bitCount = 0;
    if (m_blockLength > 0) PutBlock();
    PutBlock();  // the terminating 0 block
}
