// BSB/KAP charts made byte by byte for the tests: runs and row records in the chart's coding,
// a whole chart from its header text and rows, and a chart taken apart into its header and
// row records and put together again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace chartbytes {

// One run: colour index in the top `depth` bits of the low seven, the count (pixels - 1) in
// the rest of the start byte and in 7-bit continuation bytes.
std::vector<uint8_t> Run(int colour, uint32_t pixels, int depth);

struct RunSpec {
    int colour;
    uint32_t pixels;
};

// The row number in 7-bit groups, the high bit set on all but the last.
std::vector<uint8_t> RowNumber(uint32_t number);

// A row record: the row number, the runs, the ending 0.
std::vector<uint8_t> Row(int number, const std::vector<RunSpec>& runs, int depth);

void PutBigEndian(std::vector<uint8_t>& out, uint32_t v);
uint32_t BigEndian(const std::vector<uint8_t>& bytes, size_t at);

// Header text, 0x1A, 0, depth byte, row records, row index, trailer.
std::vector<uint8_t> BuildChart(const std::string& header, int streamDepth, const std::vector<std::vector<uint8_t>>& rows);

// A chart as its parts: everything up to and with the depth byte, and each row's record
// (from its index entry up to the next row's, the last up to the index).
struct ChartParts {
    std::vector<uint8_t> head;
    std::vector<std::vector<uint8_t>> records;
};
// False when the file is no chart whose index entries follow each other.
bool SplitChart(const std::vector<uint8_t>& file, ChartParts& parts);
// The records one after the other, then a fresh index and trailer.
std::vector<uint8_t> JoinChart(const ChartParts& parts);

}  // namespace chartbytes
