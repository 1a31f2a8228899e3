// The text header of a BSB/KAP chart: where it ends and its text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr uint8_t kBsbHeaderEnd = 0x1A;

// Where the header text ends: at the first 0x1A followed by a 0 byte, provided only text comes
// before it (real files carry a stray 0x1A or zero byte inside a line, and some end the text
// with 1A 0D 0A 1A 00); otherwise at the first 0x1A, or the end of the data.
size_t BsbHeaderEnd(const uint8_t* data, size_t size);

// As BsbHeaderEnd over the first `size` bytes of a longer file, or SIZE_MAX when the bytes
// after them could change where it ends.
size_t BsbHeaderEndWithin(const uint8_t* data, size_t size);

// Headers are kilobytes, with many reference points some hundred; beyond this there is none.
inline constexpr size_t kMaxBsbHeaderBytes = size_t(16) << 20;

// The text before end with the stray bytes and carriage returns left out.
std::string BsbHeaderText(const uint8_t* data, size_t end);

// Whether a file name is a chart whose every byte is stored plus 9 (".no1").
bool IsNo1ChartName(const std::string& fileName);
// Undoes that storing.
void DecodeNo1Bytes(uint8_t* data, size_t size);

