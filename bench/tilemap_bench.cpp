// Writing and reading ZMT2 files of chart size: the real chart (8-bit) with the default
// settings, a 24-bit picture of similar size with jpeg tiles, the mosaic read and the
// preview read. Reports seconds per run and megapixels per second of the source picture.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include "imagekit/CxImage.h"
#include "imagekit/PictureFormats.h"
#include "readers/ImageLoader.h"
#include "tilemap/EncodingOptions.h"
#include "tilemap/TileMapReader.h"
#include "tilemap/TileMapWriter.h"

namespace {

constexpr uint32_t kChartWidth = 10517, kChartHeight = 6966;

// The process id keeps two runs at the same time apart. Within one process the same name always
// gives the same path, which the clean-up in ChartFile relies on.
std::string TempName(const char* name) {
    return (std::filesystem::temp_directory_path() / (std::string("zmt2bench-") + std::to_string(getpid()) + name))
        .string();
}

// Set while Chart() builds its picture, so it means something only after the first call of
// Chart().
bool g_realChart = false;

// The real chart when it loads, else a synthetic 8-bit picture of its size.
const CxImage& Chart() {
    // The lambda runs once, on the first call; later calls return the same picture.
    static CxImage chart = [] {
        CxImage image;
        const std::string path = std::string(ZMT2_TEST_DATA_DIR) + "/NZ61401.KAP";
        // A chart that fails to load, or has more than 8 bits, falls through to the synthetic
        // picture, so callers get 8 bits per pixel either way.
        if (LoadImageFile(path, image, nullptr) && image.GetBpp() <= 8) {
            if (image.GetBpp() < 8) image.IncreaseBpp(8);
            g_realChart = true;
            return image;
        }
        image.Create(kChartWidth, kChartHeight, 8);
        for (int i = 0; i < 256; ++i) image.SetPaletteColor(uint8_t(i), uint8_t(i), uint8_t(255 - i), uint8_t(i / 2));
        for (uint32_t y = 0; y < kChartHeight; ++y) {
            uint8_t* row = image.GetBits(y);
            // Flat blocks of 64 x 48 pixels in at most 16 colours: at x = 128, y = 48 the value is
            // (14 + 13) & 15 = 11.
            for (uint32_t x = 0; x < kChartWidth; ++x) row[x] = uint8_t(((x / 64) * 7 + (y / 48) * 13) & 15);
        }
        return image;
    }();
    return chart;
}

// Three gradients whose divisors keep them within a byte: at the far corner they reach 249, 249
// and 242, so none wraps round to a hard edge.
const CxImage& ColourPicture() {
    static CxImage picture = [] {
        CxImage image;
        image.Create(10000, 7000, 24);
        for (uint32_t y = 0; y < 7000; ++y) {
            uint8_t* row = image.GetBits(y);
            for (uint32_t x = 0; x < 10000; ++x) {
                row[3 * x] = uint8_t(x / 40);
                row[3 * x + 1] = uint8_t(y / 28);
                row[3 * x + 2] = uint8_t((x + y) / 70);
            }
        }
        return image;
    }();
    return picture;
}

// Times Write alone: the source stays untouched for the next iteration, and copying it happens
// while the clock is stopped.
void WriteBench(benchmark::State& state, const CxImage& source, const EncodingOptions& settings, const char* name) {
    const std::string path = TempName(name);
    for (auto _ : state) {
        state.PauseTiming();
        CxImage picture = source;  // Write scales the picture in place
        state.ResumeTiming();
        CTileMapWriter writer(settings, nullptr);
        if (!writer.Write(picture, path).done()) state.SkipWithError("write failed");
    }
    const double pixels = double(source.GetWidth()) * source.GetHeight();
    // This kind of counter multiplies the value by the number of iterations and divides by the
    // time, so the pixels of one run are the right number to pass.
    state.counters["Mpx/s"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    std::error_code ec;
    // Read before the file is removed; it is the size left by the last iteration.
    state.counters["file MB"] = double(std::filesystem::file_size(path, ec)) / 1e6;
    std::remove(path.c_str());
    std::remove((path + ".bak").c_str());
}

void BM_WriteChartDefaults(benchmark::State& state) {
    WriteBench(state, Chart(), EncodingOptions{}, "-chart.zmt2");
    // Set after WriteBench, because the call of Chart() in its arguments is what decides
    // g_realChart.
    state.SetLabel(g_realChart ? "NZ61401.KAP" : "synthetic chart");
}

void BM_WriteColourJpeg(benchmark::State& state) {
    EncodingOptions settings;
    settings.EncoderCode = uint32_t(WritableFormatCode("jpeg"));
    settings.ColorDepth = ColorDepth24;
    WriteBench(state, ColourPicture(), settings, "-colour.zmt2");
}

// The colour reduction of 8-bit output, compatible (0) against best (1, with a palette for each
// level): the real chart with the default gif tiles, and a 6 Mpx 24-bit picture of smooth
// shading, as a relief map is.
void BM_WriteChartColours(benchmark::State& state) {
    EncodingOptions settings;
    settings.ColourReduction = uint32_t(state.range(0));
    WriteBench(state, Chart(), settings, "-chart-colours.zmt2");
    state.SetLabel(g_realChart ? "NZ61401.KAP" : "synthetic chart");
}

// v stays within -2..2, so the channels stay within 0..240, 90..190 and 30..170. Keep them inside
// 0..255 when changing the factors: converting a double outside that range to uint8_t is
// undefined.
const CxImage& ReliefPicture() {
    static CxImage picture = [] {
        CxImage image;
        image.Create(3000, 2000, 24);
        for (uint32_t y = 0; y < 2000; ++y) {
            uint8_t* row = image.GetBits(y);
            for (uint32_t x = 0; x < 3000; ++x) {
                const double v = std::sin(x * 0.011) * std::cos(y * 0.017) + std::sin((x + 2.0 * y) * 0.003);
                row[3 * x] = uint8_t(120 + 60 * v);
                row[3 * x + 1] = uint8_t(140 + 50 * std::sin(v * 2 + x * 0.001));
                row[3 * x + 2] = uint8_t(100 + 70 * std::cos(v + y * 0.002));
            }
        }
        return image;
    }();
    return picture;
}

void BM_WriteReliefColours(benchmark::State& state) {
    EncodingOptions settings;
    settings.ColourReduction = uint32_t(state.range(0));
    WriteBench(state, ReliefPicture(), settings, "-relief.zmt2");
}

// A chart file written once for the read benchmarks.
const std::string& ChartFile() {
    // Written on the first request only. A failed write leaves an empty path, which is not tried
    // again and which both read benchmarks test for.
    static const std::string path = [] {
        const std::string p = TempName("-read.zmt2");
        // A copy, because Write scales the picture it is given and Chart() is shared.
        CxImage picture = Chart();
        CTileMapWriter writer(EncodingOptions{}, nullptr);
        if (!writer.Write(picture, p).done()) return std::string();
        // atexit takes a plain function, so the lambda can capture nothing and builds the name
        // again with TempName. It is registered only once the file has been written.
        std::atexit([] {
            std::remove(TempName("-read.zmt2").c_str());
            std::remove((TempName("-read.zmt2") + ".bak").c_str());
        });
        return p;
    }();
    return path;
}

void BM_ReadMosaic(benchmark::State& state) {
    const std::string& path = ChartFile();
    if (path.empty()) return state.SkipWithError("could not write the chart file");
    // Taken from the picture that was read, as the size of the mosaic is known only after reading.
    double pixels = 0;
    for (auto _ : state) {
        CxImage mosaic;
        CTileMapReader reader(nullptr);
        if (!reader.ReadMosaic(path, mosaic)) state.SkipWithError("read failed");
        pixels = double(mosaic.GetWidth()) * mosaic.GetHeight();
    }
    state.counters["Mpx/s"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ReadPreview(benchmark::State& state) {
    const std::string& path = ChartFile();
    if (path.empty()) return state.SkipWithError("could not write the chart file");
    for (auto _ : state) {
        CxImage preview;
        CTileMapReader reader(nullptr);
        if (!reader.ReadPreview(path, preview)) state.SkipWithError("read failed");
    }
}

}  // namespace

// The fixed iteration counts bound the total time of the slow benchmarks; for the preview the
// library picks the count itself.
BENCHMARK(BM_WriteChartDefaults)->Unit(benchmark::kSecond)->Iterations(2);
BENCHMARK(BM_WriteColourJpeg)->Unit(benchmark::kSecond)->Iterations(2);
// The argument arrives as state.range(0) and becomes ColourReduction, so each value is reported as
// its own benchmark.
BENCHMARK(BM_WriteChartColours)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_WriteReliefColours)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ReadMosaic)->Unit(benchmark::kSecond)->Iterations(2);
BENCHMARK(BM_ReadPreview)->Unit(benchmark::kMillisecond);
