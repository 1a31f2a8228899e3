// Colour reduction throughput: learning one palette for a large chart, quantizing a
// picture for export, and mapping writer tiles onto a learned palette.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "colour/NeuQuant.h"
#include "colour/PaletteMapping.h"
#include "imagekit/CxImage.h"

namespace {

// Chart-like content: smooth colour gradients, flat bands and some noise, so that both
// the learning and the colour cache see realistic variety.
CxImage MakeChart(uint32_t width, uint32_t height) {
    // The noise comes from an xorshift generator with a fixed seed, so repeated runs measure the
    // same picture. A failed Create returns the picture unfilled, which a caller can detect with
    // IsValid.
    CxImage image;
    if (!image.Create(width, height, 24)) return image;
    uint32_t state = 2463534242u;
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* row = image.GetBits(y);
        for (uint32_t x = 0; x < width; ++x) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            const uint32_t noise = state & 7;
            // Cells of 97 x 61 pixels, one diagonal in five of them flat: x = 485, y = 0 gives 5 %
            // 5 = 0 and is flat, x = 97 gives 1 and is gradient.
            const bool land = ((x / 97 + y / 61) % 5) == 0;
            row[3 * x] = land ? uint8_t(120 + noise) : uint8_t((x * 255 / width) ^ noise);
            // Sums over 255 wrap: in the last row of a 7000-row picture the gradient is 254, and
            // noise 7 makes 261, stored as 5.
            row[3 * x + 1] = land ? uint8_t(190 + noise) : uint8_t((y * 255 / height) + noise);
            row[3 * x + 2] = land ? uint8_t(230) : uint8_t(((x + y) >> 5) & 0xFF);
        }
    }
    return image;
}

const CxPaletteEntry kFixed[3] = {{255, 0, 255, 0}, {0, 0, 0, 0}, {255, 255, 255, 0}};

// The writer's sample factor: grows with the picture, clamped to 1..3000.
int32_t WriterSampleFactor(const CxImage& image) {
    // The product is taken in 64 bits before the division. 10000 x 7000 gives 140 and 1600 x 1600
    // gives 5; below 500000 pixels the quotient is 0 and is raised to 1.
    const uint64_t factor = uint64_t(image.GetWidth()) * image.GetHeight() / 500000;
    return int32_t(std::clamp<uint64_t>(factor, 1, 3000));
}

void BM_LearnPaletteLargeChart(benchmark::State& state) {
    // Static, so the 70-megapixel chart is built once even when the library calls this function
    // several times.
    static CxImage chart = MakeChart(10000, 7000);
    if (!chart.IsValid()) {
        state.SkipWithError("picture could not be created");
        return;
    }
    const int32_t factor = WriterSampleFactor(chart);
    std::vector<CxPaletteEntry> palette(256);
    for (auto _ : state) {
        // The palette is both the source of the fixed colours and the output buffer, so entries
        // 253 to 255 are put back before each pass and every pass starts from the same input.
        std::copy(kFixed, kFixed + 3, palette.begin() + 253);
        CNeuQuant quantizer(256);
        const bool ok = quantizer.LearnPalette(&chart, 3, palette.data() + 253, factor, palette.data());
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(palette.data());
    }
    state.counters["sample_factor"] = factor;
    // Counts all pixels of the chart, whatever the sample factor.
    state.SetItemsProcessed(state.iterations() * int64_t(chart.GetWidth()) * chart.GetHeight());
}
BENCHMARK(BM_LearnPaletteLargeChart)->Unit(benchmark::kMillisecond);

void BM_QuantizeImage(benchmark::State& state) {
    static const CxImage picture = MakeChart(2000, 2000);
    // Copied once, outside the timed loop.
    CxImage source = picture;
    CxImage result;
    for (auto _ : state) {
        CNeuQuant quantizer(256);
        const bool ok = quantizer.QuantizeImage(&source, 0, nullptr, 10, &result);
        benchmark::DoNotOptimize(ok);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(picture.GetWidth()) * picture.GetHeight());
}
BENCHMARK(BM_QuantizeImage)->Unit(benchmark::kMillisecond);

void BM_MapTilesWarmCache(benchmark::State& state) {
    constexpr uint32_t kTile = 160;
    CxImage picture = MakeChart(1600, 1600);
    std::vector<CxPaletteEntry> palette(256);
    std::copy(kFixed, kFixed + 3, palette.begin() + 253);
    CNeuQuant quantizer(256);
    if (!quantizer.LearnPalette(&picture, 3, palette.data() + 253, WriterSampleFactor(picture), palette.data())) {
        state.SkipWithError("learning failed");
        return;
    }
    std::vector<CxImage> tiles;
    // 1600 / 160 gives ten steps each way, so 100 tiles. The picture's sides must stay multiples
    // of kTile, or the last crops would reach past its edge.
    for (uint32_t top = 0; top < picture.GetHeight(); top += kTile)
        for (uint32_t left = 0; left < picture.GetWidth(); left += kTile) {
            CxImage tile;
            picture.Crop(left, top, left + kTile, top + kTile, &tile);
            tiles.push_back(std::move(tile));
        }
    std::vector<uint8_t> cache(kColourCacheSize, 0);
    CxImage mapped;
    // One untimed pass over every tile fills the cache, so the loop below measures mapping with
    // colours already met. The cache goes with this palette: a changed palette would need a
    // cleared cache.
    for (CxImage& tile : tiles) MapImageToPalette(tile, 256, palette.data(), cache.data(), &mapped);

    size_t next = 0;
    for (auto _ : state) {
        MapImageToPalette(tiles[next], 256, palette.data(), cache.data(), &mapped);
        benchmark::DoNotOptimize(mapped.GetBits(0));
        // Cycles through the tiles, from 99 back to 0, so that the timing isn't tied to one tile's
        // content.
        next = (next + 1) % tiles.size();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kTile) * kTile);
}
BENCHMARK(BM_MapTilesWarmCache)->Unit(benchmark::kMicrosecond);

}  // namespace
