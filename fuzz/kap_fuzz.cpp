// The BSB/KAP chart reader, whole chart through a temporary file (damaged indexes and all
// take its recovery path), and what info and the calibration make of the same header.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "georef/OziMap.h"
#include "imagekit/CxImage.h"
#include "readers/BsbChartInfo.h"
#include "readers/BsbReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::TempInputFile file(data, size, ".kap");
    CxImage image;
    ReaderWarnings warnings;
    BsbChartInfo chart;
    if (LoadBsbChart(image, file.path(), {}, &warnings, &chart)) fuzzsupport::TouchRows(image);
    // A chart the load refuses gets no calibration; its bytes still go through the parser.
    else chart = ParseBsbChartInfo(std::string(reinterpret_cast<const char*>(data), size));
    std::string reason;
    (void)ChartOziMap(chart, "chart.png", 100, 100, reason);
    return 0;
}
