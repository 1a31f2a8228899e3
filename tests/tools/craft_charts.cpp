// Writes the crafted charts of the tests into a folder, for the comparison with GDAL
// (tests/gdal/compare_damaged_charts.py): small-<case><ext> from the small chart and
// real-<case><ext> from the bundled one.
#include <cstdio>
#include <string>

#include "support/CraftedCharts.h"
#include "support/TestData.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: craft_charts FOLDER\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    const struct {
        const char* label;
        std::vector<uint8_t> chart;
    } sources[] = {{"small", crafted::SmallChart()}, {"real", testdata::ReadFile(testdata::Path("NZ61401.KAP"))}};
    size_t written = 0;
    for (const auto& source : sources) {
        for (const crafted::CraftedChart& c : crafted::CraftCharts(source.chart)) {
            testdata::WriteFile(folder / (std::string(source.label) + "-" + c.name + c.extension), c.bytes);
            ++written;
        }
    }
    std::printf("%zu charts written to %s\n", written, folder.string().c_str());
    return written > 0 ? 0 : 1;
}
