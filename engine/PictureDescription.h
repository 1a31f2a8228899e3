// What the readers make of an input other than a ZMT2 file, as gdalinfo and vipsheader tell
// it: size, colour depth, palette, type; a chart's name, scale and georeferencing.
#pragma once

#include <cstdint>
#include <string>

#include "imagekit/Status.h"
#include "readers/BsbChartInfo.h"
#include "readers/ReaderOptions.h"

struct PictureInfo {
    std::string path;
    std::string type;  // "BSB/KAP chart", "OZF2 map", "MJP mosaic", "PNG picture", ...
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bpp = 0;
    uint32_t paletteSize = 0;
    bool chart = false;      // BSB/KAP charts: what the header says beyond the picture
    BsbChartInfo chartInfo;
};

// Loads the file with the converter's readers; the reader's reason when nothing loads. What
// the reading found and mended goes to warnings.
Status DescribePicture(const std::string& path, PictureInfo& info, ReaderWarnings& warnings);
