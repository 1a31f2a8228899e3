// GIF encoding speed: one 8-bit tile as the tiled map writer makes them, and a whole
// 4000 x 4000 picture.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "imagekit/Codecs.h"
#include "imagekit/CxImage.h"

namespace {

// A map-like picture: areas of one colour with noisy edges, so that strings repeat as in charts.
CxImage MakeMapLikePicture(uint32_t width, uint32_t height) {
    CxImage image;
    image.Create(width, height, 8);
    for (int i = 0; i < 256; ++i) image.SetPaletteColor(uint8_t(i), uint8_t(i), uint8_t(255 - i), uint8_t(i * 5));
    std::mt19937 random(7);
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* row = image.GetBits(y);
        for (uint32_t x = 0; x < width; ++x) {
            const uint32_t area = (x / 37 + y / 23) % 19;
            row[x] = uint8_t((random() % 16 == 0) ? random() : area * 13);
        }
    }
    return image;
}

void EncodeLoop(benchmark::State& state, const CxImage& image) {
    std::vector<uint8_t> out;
    for (auto _ : state) {
        if (!EncodeGif(image, out)) state.SkipWithError("encoding failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes"] = double(out.size());
    state.SetItemsProcessed(int64_t(state.iterations()) * image.GetWidth() * image.GetHeight());
}

void BM_GifEncodeTile160(benchmark::State& state) {
    const CxImage image = MakeMapLikePicture(160, 160);
    EncodeLoop(state, image);
}
BENCHMARK(BM_GifEncodeTile160)->Unit(benchmark::kMicrosecond);

void BM_GifEncode4000x4000(benchmark::State& state) {
    const CxImage image = MakeMapLikePicture(4000, 4000);
    EncodeLoop(state, image);
}
BENCHMARK(BM_GifEncode4000x4000)->Unit(benchmark::kMillisecond);

}  // namespace
