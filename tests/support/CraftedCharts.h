// Charts as they are found in the wild, made from an intact one: a damaged row index (zeroed,
// stale, cut, one short, an entry past the end, two entries swapped, none at all), a cut file,
// line ends translated by a transfer, a colour depth that disagrees with the rows, header
// variants, old NOS headers and ".no1" files, charts with only day or night colour tables, rows
// numbered otherwise, damaged rows. Each with what reading it must give.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace crafted {

struct CraftedChart {
    std::string name;
    std::string extension = ".kap";
    std::vector<uint8_t> bytes;
    bool refused = false;               // no picture at all
    std::string warning;                // text a warning must hold; empty: no warning at all
    std::vector<uint32_t> damagedRows;  // rows that need not match the intact picture
    uint32_t whiteFrom = UINT32_MAX;    // rows from here down are white: nothing is left of them
    std::string paletteTag = "RGB";     // the table whose colours the picture must carry
};

// The cases, from an intact chart whose row records follow each other in index order.
std::vector<CraftedChart> CraftCharts(const std::vector<uint8_t>& intact);

// A small intact chart: 200 x 150 pixels, depth 5, RGB/, DAY/ and NGT/ tables of 12 colours (no
// white), rows of more than 127 (two-byte row numbers), runs needing continuation bytes and
// holding the bytes of line ends, and georeferencing on WGS 84 in Mercator (REF/ and PLY/).
std::vector<uint8_t> SmallChart();

// The colour table with the given tag as the chart's lines give it: entry k for colour k + 1.
std::vector<std::array<uint8_t, 3>> ChartTable(const std::vector<uint8_t>& chart, const std::string& tag);

}  // namespace crafted
