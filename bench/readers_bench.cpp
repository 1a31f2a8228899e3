// Input readers on the real chart (10517 x 6966, depth 4): the whole load, the row decoding
// alone, and the chart's pixels as an OZF2 map.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "readers/BsbReader.h"
#include "readers/ImageLoader.h"
#include "readers/Ozf2Reader.h"

namespace {

const std::string kChart = std::string(ZMT2_TEST_DATA_DIR) + "/NZ61401.KAP";

void SetRate(benchmark::State& state, double pixels) {
    state.counters["megapixels_per_s"] =
        benchmark::Counter(pixels / 1e6 * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_LoadChart(benchmark::State& state) {
    double pixels = 0;
    for (auto _ : state) {
        // Declared inside the loop, so allocating and freeing the picture are part of the measured
        // time.
        CxImage image;
        if (!LoadBsbChart(image, kChart)) {
            state.SkipWithError("cannot load the chart");
            return;
        }
        pixels = double(image.GetWidth()) * image.GetHeight();
        benchmark::DoNotOptimize(image.GetBits(0));
    }
    SetRate(state, pixels);
}
BENCHMARK(BM_LoadChart)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same through the loader's dispatch, as the window and the command line call it.
void BM_LoadChartThroughLoader(benchmark::State& state) {
    double pixels = 0;
    for (auto _ : state) {
        CxImage image;
        if (!LoadImageFile(kChart, image, nullptr)) {
            state.SkipWithError("cannot load the chart");
            return;
        }
        pixels = double(image.GetWidth()) * image.GetHeight();
    }
    SetRate(state, pixels);
}
BENCHMARK(BM_LoadChartThroughLoader)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DecodeChartRows(benchmark::State& state) {
    BsbHeader header;
    if (!ReadBsbHeader(kChart, header)) {
        state.SkipWithError("cannot read the chart header");
        return;
    }
    // One byte per pixel, reused for every row. The header is parsed before the loop, and no
    // picture is built, which leaves only seeking and decoding in the timing.
    std::vector<uint8_t> row(size_t(header.width));
    for (auto _ : state) {
        for (int32_t i = 0; i < header.height; ++i) {
            SeekBsbRow(header, i);
            ReadBsbRow(header, row);
        }
        benchmark::DoNotOptimize(row.data());
    }
    SetRate(state, double(header.width) * header.height);
}
BENCHMARK(BM_DecodeChartRows)->Unit(benchmark::kMillisecond)->UseRealTime();

// Appends the value lowest byte first: 258 becomes 2, 1, 0, 0.
void Put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// The chart cut into 64 x 64 zlib tiles (the grid padded with index 0), one level, written to a
// temporary file once.
std::string ChartAsOzf2() {
    // The lambda runs on the first call only. A failure is kept as an empty path, which the
    // benchmark tests before loading.
    static const std::string path = [] {
        CxImage chart;
        if (!LoadBsbChart(chart, kChart)) return std::string();
        // Rounds up to whole tiles: 10517 x 6966 needs 165 x 109, a grid of 10560 x 6976 pixels.
        const uint32_t across = (chart.GetWidth() + 63) / 64, down = (chart.GetHeight() + 63) / 64;
        std::vector<uint8_t> file(16, 0);  // stands for the file headers, which the reader skips
        std::vector<uint32_t> offsets;
        std::vector<uint8_t> tile(4096);
        // compressBound gives the worst-case size, so a tile that doesn't shrink still fits.
        std::vector<uint8_t> packed(compressBound(4096));
        for (uint32_t i = 0; i < down; ++i)
            for (uint32_t j = 0; j < across; ++j) {
                for (int d = 0; d < 64; ++d)
                    for (int x = 0; x < 64; ++x) {
                        // Tile rows are stored bottom row first, and the picture's y also counts
                        // from the bottom. In the first tile row d = 0 is 63 rows from the top, so
                        // y = 6966 - 1 - 63 = 6902. In the last tile row d = 0 gives 6975 and y =
                        // -10, in the padding; the signed 64-bit arithmetic keeps that negative
                        // instead of wrapping.
                        const int64_t fromTop = int64_t(i) * 64 + 63 - d;
                        tile[d * 64 + x] = chart.GetPixelIndex(j * 64 + x, int64_t(chart.GetHeight()) - 1 - fromTop);
                    }
                // compress2 reads the capacity from length and overwrites it with the packed size,
                // so it must be reset for each tile.
                uLongf length = uLongf(packed.size());
                compress2(packed.data(), &length, tile.data(), 4096, Z_BEST_SPEED);
                offsets.push_back(uint32_t(file.size()));
                file.insert(file.end(), packed.begin(), packed.begin() + length);
            }
        // One more offset than there are tiles: it marks the end of the last one, so that each
        // tile's packed length is the difference of two neighbours.
        offsets.push_back(uint32_t(file.size()));
        const uint32_t header = uint32_t(file.size());
        Put32(file, chart.GetWidth());
        Put32(file, chart.GetHeight());
        // Two 16-bit counts in one word, across in the low half and down in the high half.
        Put32(file, across | down << 16);
        // Always 256 entries, with zeros after the chart's own colours, so the offsets that follow
        // start at a fixed distance from the header.
        for (uint32_t i = 0; i < 256; ++i) {
            const CxPaletteEntry c = i < chart.GetNumColors() ? chart.GetPaletteColor(uint8_t(i)) : CxPaletteEntry{};
            Put32(file, uint32_t(c.red) << 16 | uint32_t(c.green) << 8 | c.blue);
        }
        for (uint32_t o : offsets) Put32(file, o);
        const uint32_t table = uint32_t(file.size());
        // The file is found from its end: the last word gives the position of the level table,
        // whose single entry gives the position of the header.
        Put32(file, header);
        Put32(file, table);
        const std::string name = (std::filesystem::temp_directory_path() / "zmt2-bench-chart.ozf2").string();
        std::FILE* f = std::fopen(name.c_str(), "wb");
        if (!f) return std::string();
        const bool ok = std::fwrite(file.data(), 1, file.size(), f) == file.size();
        // fclose comes first in the condition so that the file is closed even after a short write.
        return std::fclose(f) == 0 && ok ? name : std::string();
    }();
    return path;
}

void BM_LoadChartAsOzf2(benchmark::State& state) {
    // The map is built here, before the loop, so packing and writing it aren't timed.
    const std::string path = ChartAsOzf2();
    double pixels = 0;
    for (auto _ : state) {
        CxImage image;
        if (path.empty() || !LoadOzf2(image, path)) {
            state.SkipWithError("cannot make or load the map");
            return;
        }
        pixels = double(image.GetWidth()) * image.GetHeight();
        benchmark::DoNotOptimize(image.GetBits(0));
    }
    SetRate(state, pixels);
}
BENCHMARK(BM_LoadChartAsOzf2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
