/*
 * Times creating and destroying one 4000 x 4000, 8-bit picture in each pass.
 */
#include <benchmark/benchmark.h>

#include "imagekit/CxImage.h"

static void BM_CreatePicture(benchmark::State& state) {
    for (auto _ : state) {
        CxImage image;
        image.Create(4000, 4000, 8);
        benchmark::DoNotOptimize(image.GetBits(0));
    }
}
BENCHMARK(BM_CreatePicture);
