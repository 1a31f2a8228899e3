/*
 * Encodes pixel runs and row numbers into chart rows, and lays rows out as a file that can be
 * taken apart again. Row joins the output of RowNumber and Run; BuildChart only adds the end
 * marker and depth byte to the header text and leaves the layout to JoinChart. SplitChart goes the
 * other way, finding the rows through the trailer and index, so that edited parts can be joined
 * again with offsets that fit.
 */
#include "support/ChartBytes.h"

#include <algorithm>

namespace chartbytes {

std::vector<uint8_t> Run(int colour, uint32_t pixels, int depth) {
    // A run needs at least one pixel: 0 would wrap to a count of 0xFFFFFFFF.
    const uint32_t count = pixels - 1;
    const int startBits = 7 - depth;
    int extra = 0;
    while ((uint64_t(count) >> (startBits + 7 * extra)) != 0) ++extra;
    std::vector<uint8_t> bytes;
    // Run(5, 142, 5) has count 141 and two count bits in the start byte, so one more byte follows:
    // 5 << 2 | 1 | 0x80 is 0x95, then 141 & 0x7F is 0x0D.
    uint8_t start = uint8_t(colour << startBits) | uint8_t((count >> (7 * extra)) & ((1u << startBits) - 1));
    if (extra) start |= 0x80;
    bytes.push_back(start);
    for (int i = extra - 1; i >= 0; --i) bytes.push_back(uint8_t(((count >> (7 * i)) & 0x7F) | (i ? 0x80 : 0)));
    return bytes;
}

std::vector<uint8_t> RowNumber(uint32_t number) {
    std::vector<uint8_t> bytes;
    // Zero groups are left out only in front: 128 becomes 0x81 0x00, and 0 a single 0x00.
    for (int shift = 28; shift > 0; shift -= 7)
        if (number >> shift) bytes.push_back(uint8_t(0x80 | ((number >> shift) & 0x7F)));
    bytes.push_back(uint8_t(number & 0x7F));
    return bytes;
}

std::vector<uint8_t> Row(int number, const std::vector<RunSpec>& runs, int depth) {
    std::vector<uint8_t> bytes = RowNumber(uint32_t(number));
    for (const RunSpec& r : runs) {
        const std::vector<uint8_t> run = Run(r.colour, r.pixels, depth);
        bytes.insert(bytes.end(), run.begin(), run.end());
    }
    bytes.push_back(0);
    return bytes;
}

void PutBigEndian(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}

uint32_t BigEndian(const std::vector<uint8_t>& bytes, size_t at) {
    return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
}

std::vector<uint8_t> BuildChart(const std::string& header, int streamDepth, const std::vector<std::vector<uint8_t>>& rows) {
    ChartParts parts;
    parts.head.assign(header.begin(), header.end());
    parts.head.insert(parts.head.end(), {0x1A, 0, uint8_t(streamDepth)});
    parts.records = rows;
    return JoinChart(parts);
}

bool SplitChart(const std::vector<uint8_t>& file, ChartParts& parts) {
    parts = ChartParts{};
    size_t end = 0;
    while (end + 2 < file.size() && !(file[end] == 0x1A && file[end + 1] == 0)) ++end;
    // Without a marker the scan stops two bytes before the end, so end + 3 passes the size; the
    // second test leaves room for the trailer.
    if (end + 3 > file.size() || file.size() < end + 3 + 4) return false;
    const size_t rasterStart = end + 3;
    const size_t index = BigEndian(file, file.size() - 4);
    if (index < rasterStart || index > file.size() - 4) return false;
    parts.head.assign(file.begin(), file.begin() + long(rasterStart));
    const size_t rows = (file.size() - 4 - index) / 4;
    for (size_t i = 0; i < rows; ++i) {
        const size_t from = BigEndian(file, index + 4 * i);
        const size_t to = i + 1 < rows ? BigEndian(file, index + 4 * (i + 1)) : index;
        // Equal offsets pass and give an empty record. On a false return parts may already hold
        // the head and some records.
        if (from < rasterStart || to < from || to > index) return false;
        parts.records.emplace_back(file.begin() + long(from), file.begin() + long(to));
    }
    return true;
}

std::vector<uint8_t> JoinChart(const ChartParts& parts) {
    std::vector<uint8_t> file = parts.head;
    std::vector<uint32_t> offsets;
    for (const auto& record : parts.records) {
        offsets.push_back(uint32_t(file.size()));
        file.insert(file.end(), record.begin(), record.end());
    }
    const uint32_t index = uint32_t(file.size());
    for (uint32_t o : offsets) PutBigEndian(file, o);
    PutBigEndian(file, index);
    return file;
}

}  // namespace chartbytes
