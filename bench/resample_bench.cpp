// Reducing a 10000 x 7000 picture to 25 % in both resampling modes, 8 and 24 bits.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "imagekit/CxImage.h"

namespace {

// Slot 1 holds the 24-bit picture and slot 0 any other depth. Each is filled on its first request
// and then kept, so later runs skip the setup.
const CxImage& Source(uint32_t bpp) {
    static CxImage pictures[2];
    CxImage& image = pictures[bpp == 24];
    if (!image.IsValid()) {
        image.Create(10000, 7000, bpp);
        uint32_t state = 12345;
        for (uint32_t y = 0; y < image.GetHeight(); ++y) {
            uint8_t* row = image.GetBits(y);
            for (uint32_t i = 0; i < image.GetEffWidth(); ++i) {
                // Unsigned arithmetic wraps, which keeps the generator well defined and
                // repeatable. Its top three bits add noise of 0 to 7: at i = 970, y = 122 the base
                // is 12 * 37 = 444, which is 188 in a byte, so the result lies in 188..195.
                state = state * 1664525u + 1013904223u;
                // Smooth-ish content with some noise, like a scanned chart.
                row[i] = uint8_t(((i / 97 + y / 61) * 37 + (state >> 29)) & 0xFF);
            }
        }
        if (bpp == 8)
            for (int i = 0; i < 256; ++i)
                image.SetPaletteColor(uint8_t(i), uint8_t(i * 7), uint8_t(255 - i), uint8_t(i * 3));
    }
    return image;
}

void BM_Reduce(benchmark::State& state) {
    const uint32_t bpp = uint32_t(state.range(0));
    const int mode = int(state.range(1));
    const CxImage& source = Source(bpp);
    for (auto _ : state) {
        CxImage out;
        // The cast is there because Resample is not a const method. The source is shared between
        // runs, so the result goes to a separate picture.
        const Status ok = const_cast<CxImage&>(source).Resample(2500, 1750, mode, &out);
        if (!ok) state.SkipWithError("resample failed");
        benchmark::DoNotOptimize(out.GetBits(0));
    }
}

}  // namespace

BENCHMARK(BM_Reduce)
    ->ArgNames({"bpp", "mode"})
    ->Args({8, CxImage::ResampleBicubic})
    ->Args({24, CxImage::ResampleBicubic})
    ->Args({8, CxImage::ResampleBilinear})
    ->Args({24, CxImage::ResampleBilinear})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
