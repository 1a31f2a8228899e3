// LZW compression of 8-bit colour indices into GIF image data sub-blocks.
//
// The byte stream is fixed exactly, so that equal pictures always give equal files:
//  - codes are packed least significant bit first; a clear code (256) comes first;
//  - the code width (9 to 12 bits) grows right after a code is written when the next free
//    code has reached 2^width, so the end code may already use the wider width;
//  - the table is full only once code 4095 has been created; the next code that would need
//    a new entry is written and followed by a clear code at 12 bits;
//  - data goes out in sub-blocks of 254 bytes (the last one shorter); data whose length is a
//    multiple of 254 ends with a full sub-block, and a 0 block always terminates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "imagekit/ByteSink.h"

class CGifLzwWriter {
public:
    // Hands the compressed sub-blocks to out as they fill up; the clear code comes first.
    explicit CGifLzwWriter(ByteSink& out);
    CGifLzwWriter(const CGifLzwWriter&) = delete;
    CGifLzwWriter& operator=(const CGifLzwWriter&) = delete;

    // Feeds the next indices, in picture order (rows top-down, each left to right).
    void Write(const uint8_t* indices, size_t count);
    // Writes the pending code, the end code and the terminating 0 block.
    void Finish();
    // True once out refused a sub-block; what follows is then dropped.
    bool Failed() const { return m_failed; }

    static constexpr uint32_t kClearCode = 256;
    static constexpr uint32_t kEndCode = 257;

private:
    static constexpr uint32_t kFirstFreeCode = 258;
    static constexpr uint32_t kCodeLimit = 4096;  // codes 0..4095 exist
    static constexpr uint32_t kMaxWidth = 12;
    static constexpr uint32_t kHashBits = 13;     // 8192 slots for at most 3838 strings
    static constexpr uint32_t kHashMask = (1u << kHashBits) - 1;
    static constexpr uint32_t kBlockSize = 254;

    void ResetTable();
    void PutCode(uint32_t code);
    void PutByte(uint8_t byte);
    void PutBlock();

    ByteSink& m_out;
    bool m_failed = false;
    // Strings: slot = (prefix << 8 | index) << 12 | code; 0 marks an empty slot.
    std::vector<uint32_t> m_table;
    std::unique_ptr<uint16_t[]> m_used;  // slot of each code from kFirstFreeCode on, to clear them
    // Per code, its most recently used extension: code << 9 | (index + 1); 0 = none. Long
    // runs of one colour then walk from string to string without hashing. Only entries of
    // existing codes are ever read: the single colours' are cleared with the table, the
    // others when their code is made.
    std::unique_ptr<uint32_t[]> m_child;
    // Strings of one colour alone: [colour * kCodeLimit + length] is the code of that colour
    // repeated length times, for lengths 2 to m_runMax[colour] (all in the table, since a
    // string's prefixes always are). A run of pixels then jumps to its longest string at once.
    std::unique_ptr<uint16_t[]> m_runCodes;
    uint16_t m_runMax[256];
    // When the string matched so far is m_runColour repeated, its length; otherwise 0.
    uint32_t m_runColour = 0;
    uint32_t m_runLength = 0;
    int32_t m_prefix = -1;  // code of the string matched so far; -1 before the first index
    uint32_t m_nextCode = kFirstFreeCode;
    uint32_t m_width = 9;
    uint64_t m_bits = 0;
    uint32_t m_bitCount = 0;
    uint8_t m_block[1 + kBlockSize];  // the open sub-block: length byte, then data
    uint32_t m_blockLength = 0;       // bytes in the open sub-block
};
