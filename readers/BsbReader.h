// BSB/KAP raster nautical charts: the text header (size, depth, colour table), the row index
// and the run-length coded pixel rows, read into an 8-bit picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "imagekit/CxImage.h"

// One open chart. The whole file is held in memory, so every position is checked against its
// size and two charts may be read at once in different threads.
struct BsbHeader {
    std::vector<uint8_t> file;  // the chart's bytes
    size_t position = 0;        // read position in file

    int8_t depth = 0;           // colour depth, 1 to 7
    std::string text;           // the header text, up to the 0x1A that ends it
    int32_t width = -1;         // from "RA="; -1 when not given
    int32_t height = -1;
    // Entry k holds the colour of colour index k + 1; entries without a colour line are black.
    uint8_t red[256] = {};
    uint8_t green[256] = {};
    uint8_t blue[256] = {};
};

// Reads the header. On success the file is held and positioned just after the depth byte;
// otherwise the reason (the system's, or NotAChart with what is wrong).
Status ReadBsbHeader(const std::string& fileName, BsbHeader& header);

// Positions the file at the start of row record `row` (0 is the top row) through the trailer
// and the row index.
bool SeekBsbRow(BsbHeader& header, int32_t row);

// The chart's name (NA= of BSB/) and scale (SC= of KNP/) from its header text; a tag's
// continuation lines (indented) belong to it. Empty when not given.
void ReadChartNameAndScale(const std::string& headerText, std::string& name, std::string& scale);

// Decodes one row record from the current position into the first `width` bytes of buffer
// (one palette index per pixel, colour index i stored as i - 1). Pixels it does not reach are
// left as they were.
bool ReadBsbRow(BsbHeader& header, std::span<uint8_t> buffer);

// Reads the whole chart into target (8 bits, the chart's colour table as palette). Damaged
// rows are warnings, not failures. On failure target is not touched.
Status LoadBsbChart(CxImage& target, const std::string& fileName);
