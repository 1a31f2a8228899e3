// Input readers on the real chart (10517 x 6966, depth 4): the whole load, and the row
// decoding alone.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "readers/BsbReader.h"
#include "readers/ImageLoader.h"

namespace {

const std::string kChart = std::string(ZMT2_TEST_DATA_DIR) + "/NZ61401.KAP";

void SetRate(benchmark::State& state, double pixels) {
    state.counters["megapixels_per_s"] =
        benchmark::Counter(pixels / 1e6 * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_LoadChart(benchmark::State& state) {
    double pixels = 0;
    for (auto _ : state) {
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

}  // namespace
