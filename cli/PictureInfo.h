// zmt2conv info on inputs other than ZMT2 files: what the readers make of them, as
// gdalinfo and vipsheader tell it (size, colour depth, palette, type; a chart's name and scale).
#pragma once

#include <string>
#include <vector>

#include "readers/BsbChartInfo.h"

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

// Loads the file with the converter's readers; false with error set (the reader's reason)
// when nothing loads. The readers' warnings go to standard error, naming the file.
bool DescribePicture(const std::string& path, PictureInfo& info, std::string& error);

std::string PictureInfoText(const PictureInfo& info);
std::string PictureInfoJson(const PictureInfo& info);
