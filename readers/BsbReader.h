// BSB/KAP raster nautical charts: the text header (size, depth, colour tables), the row index
// and the run-length coded pixel rows, read into an 8-bit picture.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "imagekit/CxImage.h"
#include "imagekit/Status.h"
#include "readers/BsbChartInfo.h"
#include "readers/BsbPalettes.h"
#include "readers/ChartFile.h"
#include "readers/ReaderOptions.h"

inline constexpr uint32_t kBsbNoRow = UINT32_MAX;

// One open chart, its file read a window at a time; every position is checked against its
// size, and two charts may be read at once in different threads.
struct BsbHeader {
    ChartFile bytes;           // the chart's bytes (a ".no1" file's decoded)
    size_t position = 0;        // read position in bytes
    std::string text;           // the header text, stray bytes and carriage returns left out

    int8_t depth = 0;           // colour depth the rows are decoded with, 1 to 7
    int ifmDepth = INT_MIN;     // from "IFM/" (its low 8 bits, signed); INT_MIN when there is no such line
    int streamDepth = -1;       // the depth byte after the header
    uint8_t colourCount = 0;    // accepted lines of the table in use (8 bits: 256 lines count 0)
    int32_t width = -1;         // from "RA="; -1 when not given
    int32_t height = -1;
    // The table in use: entry k holds the colour of colour index k + 1; entries without a
    // colour line are black.
    uint8_t red[256] = {};
    uint8_t green[256] = {};
    uint8_t blue[256] = {};
    BsbPalettes palettes;       // every table the header carries
    int palette = -1;           // the one in use, -1 when there is none

    size_t rasterStart = 0;     // just after the depth byte
    // Where each row's record starts (kBsbNoRow: nowhere), found through the row index where
    // it agrees with the rows and by the rows' own numbers elsewhere.
    std::vector<uint32_t> rowOffsets;
    uint32_t rowsFromIndex = 0;
    uint32_t rowsRecovered = 0;  // found without the index
    uint32_t rowsMissing = 0;
    ReaderWarnings warnings;     // what the reading found and mended
};

// Reads the header and finds the rows. On success the file is open and positioned just after
// the depth byte; otherwise the reason (the system's, or NotAChart with what is wrong).
Status ReadBsbHeader(const std::string& fileName, BsbHeader& header);

// Puts the table called name (rgb, day, dusk, ..., or its tag) in use; otherwise the reason,
// naming the tables the chart has.
Status SelectBsbPalette(BsbHeader& header, const std::string& name);

// Positions the file at the start of row record `row` (0 is the top row).
bool SeekBsbRow(BsbHeader& header, int32_t row);

// What decoding one row record found.
struct BsbRowResult {
    int number = 0;          // the row number it starts with
    uint32_t written = 0;    // pixels decoded, at most the width
    bool endOfFile = false;  // the file ended inside the record
};

// Decodes one row record from the current position into the first `width` bytes of buffer
// (one palette index per pixel, colour index i stored as i - 1). Pixels it does not reach are
// left as they were. False when the file ends inside the record or the row is 8 or more
// pixels short (a shorter gap takes the last colour). Without a row index, a 0 byte that the
// row numbers show lies inside the row does not end it.
bool ReadBsbRow(BsbHeader& header, std::span<uint8_t> buffer, BsbRowResult* result = nullptr);

// Reads the whole chart into target (8 bits, the chart's colour table as palette). Damaged
// rows and a damaged index are warnings, not failures: rows are recovered where they can be,
// and rows that are nowhere are white. On failure target is not touched. chart, when given,
// gets what the header says of the chart (its name, scale and georeferencing).
Status LoadBsbChart(CxImage& target, const std::string& fileName, const ReaderOptions& options = {},
                    ReaderWarnings* warnings = nullptr, BsbChartInfo* chart = nullptr);
