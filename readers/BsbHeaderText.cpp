/*
 * Finds where a chart header's text ends, extracts that text, and handles the .no1 form. Both end
 * searches look for an end mark followed by zero while the bytes still look like text, then fall
 * back on the first mark. The bytes of a .no1 chart must go through DecodeNo1Bytes before any of
 * this can work.
 */
#include "readers/BsbHeaderText.h"

#include <algorithm>
#include <cstdint>
#include <cctype>
#include <string_view>


namespace {

constexpr uint8_t kNo1Offset = 9;

// What a header's text may hold, stray bytes included; the depth byte after it is none of these.
bool TextByte(uint8_t c) { return c >= 0x20 || c == '\r' || c == '\n' || c == '\t' || c == 0 || c == kBsbHeaderEnd; }

}  // namespace

size_t BsbHeaderEnd(const uint8_t* data, size_t size) {
    // Equals size when there is no mark, so the fallback is then the end of the data.
    const size_t firstMark = size_t(std::find(data, data + size, kBsbHeaderEnd) - data);
    for (size_t i = 0; i + 1 < size && TextByte(data[i]); ++i)
        if (data[i] == kBsbHeaderEnd && data[i + 1] == 0) return i;
    return firstMark;
}

size_t BsbHeaderEndWithin(const uint8_t* data, size_t size) {
    size_t i = 0;
    for (; i + 1 < size && TextByte(data[i]); ++i)
        if (data[i] == kBsbHeaderEnd && data[i + 1] == 0) return i;
    if (i + 1 >= size) return SIZE_MAX;  // text to the end: the end may follow
    const size_t firstMark = size_t(std::find(data, data + size, kBsbHeaderEnd) - data);
    // A non-text byte has ruled out the pair, so the first mark decides; without one, later bytes
    // may still bring it.
    return firstMark < size ? firstMark : SIZE_MAX;
}

std::string BsbHeaderText(const uint8_t* data, size_t end) {
    std::string text;
    text.reserve(end);
    for (size_t i = 0; i < end; ++i)
        if (data[i] != '\r' && data[i] != 0 && data[i] != kBsbHeaderEnd) text += char(data[i]);
    return text;
}

bool IsNo1ChartName(const std::string& fileName) {
    if (fileName.size() < 4) return false;
    const std::string_view extension = std::string_view(fileName).substr(fileName.size() - 4);
    // tolower needs the unsigned cast, because a negative char is outside its allowed range.
    return extension[0] == '.' && std::tolower(static_cast<unsigned char>(extension[1])) == 'n' &&
           std::tolower(static_cast<unsigned char>(extension[2])) == 'o' && extension[3] == '1';
}

void DecodeNo1Bytes(uint8_t* data, size_t size) {
    // The cast wraps modulo 256, so a stored 3 becomes 250.
    for (size_t i = 0; i < size; ++i) data[i] = uint8_t(data[i] - kNo1Offset);
}
