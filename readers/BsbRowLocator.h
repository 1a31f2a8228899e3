// Where each row of a BSB/KAP chart starts. The row index at the end of the file is used only
// where it agrees with the rows: an entry must lie in the raster, after the entry before it,
// start a record (the raster's start or just after a row's 0 byte) and, when the chart numbers
// its rows consistently, start the record with the number its row should have. Rows whose
// entry does not agree (the index zeroed, stale, cut, one short, an entry past the end or two
// swapped, or no index at all) are found by reading the records in order from the start of the
// raster by their row numbers; rows found nowhere are missing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "readers/ChartFile.h"

struct BsbRowMap {
    std::vector<uint32_t> offsets;  // per row from the top; UINT32_MAX where missing
    uint32_t fromIndex = 0;
    uint32_t recovered = 0;         // found by reading the records in order
    uint32_t missing = 0;
    bool indexFound = false;        // the last 4 bytes name where an index starts
};

BsbRowMap LocateBsbRows(ChartFile& file, size_t rasterStart, uint32_t height);

// A file whose every line feed had a carriage return put before it (a text-mode transfer)
// has a stale index; when taking one carriage return from before every line feed makes the
// index agree again, file (then held in memory) and rasterStart become that and true comes back.
bool UndoLineEndTranslation(ChartFile& file, size_t& rasterStart, uint32_t height);
