// What a load may be asked for beyond the file name, and what a load that succeeded may
// report: warnings are not failures (rows recovered from a damaged chart, a colour table
// chosen for want of the usual one), and they travel back with the picture.
#pragma once

#include <string>

#include "imagekit/ReaderWarnings.h"

struct ReaderOptions {
    // BSB/KAP charts: the colour table to use by its name ("dusk", "night", "NGT", ...);
    // empty: RGB/, or the first table present.
    std::string chartPalette;
};
