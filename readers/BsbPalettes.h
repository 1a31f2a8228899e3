// The colour tables a BSB/KAP chart may carry (day, dusk, night, ...), by their header tags and
// by the names the user picks them with.
#pragma once

#include <array>
#include <cstdint>
#include <string>

inline constexpr int kBsbPaletteCount = 8;

// One table: entry k holds the colour of colour index k + 1; entries without a line are black.
struct BsbPalette {
    bool present = false;
    uint8_t count = 0;  // accepted lines (8 bits: 256 lines count 0)
    uint8_t red[256] = {};
    uint8_t green[256] = {};
    uint8_t blue[256] = {};
};

using BsbPalettes = std::array<BsbPalette, kBsbPaletteCount>;

// Position of the table whose lines begin with tag ("RGB/", "DAY/", ...), or -1.
int BsbPaletteForTag(const char* line);
// "RGB", "DAY", "DSK", "NGT", "NGR", "GRY", "PRC", "PRG".
const char* BsbPaletteTag(int palette);
// "rgb", "day", "dusk", "night", "red", "grey", "print", "print-grey".
const char* BsbPaletteName(int palette);
// A table by its name or its tag, in any letter case ("gray" too); -1 when unknown.
int BsbPaletteByName(const std::string& name);
// "rgb, day, dusk, night, red, grey, print or print-grey"
std::string BsbPaletteNames();

// The table used when none is asked for: RGB/, else DAY/, then the others in tag order; -1
// when the chart has none.
int DefaultBsbPalette(const BsbPalettes& palettes);
// "RGB/ (rgb), DAY/ (day), NGT/ (night)": the tables present.
std::string PresentBsbPalettes(const BsbPalettes& palettes);
