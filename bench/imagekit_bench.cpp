/*
 * Times two costs of the picture class: allocating a large 8-bit picture, and loading a TIFF from
 * disk. The decode benchmark makes its own input with libtiff before the timed loop, loads that
 * file anew in each iteration and deletes it at the end. The layout number from the benchmark's
 * argument selects photometric, compression and strip or tile storage in the writer, so each
 * argument times a different decoding path.
 */
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <filesystem>
#include <string>
#include <vector>

#include "imagekit/CxImage.h"
#include "imagekit/ImageTypes.h"

static void BM_CreatePicture(benchmark::State& state) {
    for (auto _ : state) {
        CxImage image;
        image.Create(4000, 4000, 8);
        benchmark::DoNotOptimize(image.GetBits(0));
    }
}
BENCHMARK(BM_CreatePicture);

// A 4000 x 3000 TIFF in the layouts maps come in, read from its file: 0 RGB in LZW strips,
// 1 RGB in uncompressed tiles of 256, 2 grey in LZW strips, 3 palette in LZW strips.
static std::string WriteBenchTiff(int layout) {
    // The layout number is part of the name, so the four layouts never share a file.
    const std::string path =
        (std::filesystem::temp_directory_path() / ("zmt2-bench-" + std::to_string(layout) + ".tif")).string();
    const uint32_t w = 4000, h = 3000;
    const uint16_t samples = layout <= 1 ? 3 : 1;
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
                 layout <= 1 ? PHOTOMETRIC_RGB : layout == 2 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_PALETTE);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, layout == 1 ? COMPRESSION_NONE : COMPRESSION_LZW);
    // TIFF colour maps hold 16-bit entries: i * 257 stretches 0..255 over 0..65535 (255 * 257 =
    // 65535). The same table serves all three channels, which makes the palette a grey ramp.
    std::vector<uint16_t> map(256);
    for (int i = 0; i < 256; ++i) map[i] = uint16_t(i * 257);
    if (layout == 3) TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
    // A slow gradient with a small ripple, so that LZW has something to do. For x = 70, y = 50, c
    // = 1 it gives 10 + 10 + 40 + 3500 % 3 = 62.
    auto value = [](uint32_t x, uint32_t y, uint32_t c) { return uint8_t((x / 7 + y / 5 + c * 40 + (x * y) % 3) & 255); };
    if (layout == 1) {
        const uint32_t tile = 256;
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, tile);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, tile);
        std::vector<uint8_t> buffer(size_t(tile) * tile * samples);
        // TIFF tiles are stored whole, so the 16 columns and 12 rows of tiles reach past the
        // picture's 4000 x 3000, and the part outside is filled by the same formula.
        for (uint32_t ty = 0; ty < h; ty += tile)
            for (uint32_t tx = 0; tx < w; tx += tile) {
                for (uint32_t y = 0; y < tile; ++y)
                    for (uint32_t x = 0; x < tile; ++x)
                        for (uint32_t c = 0; c < samples; ++c)
                            buffer[(size_t(y) * tile + x) * samples + c] = value(tx + x, ty + y, c);
                TIFFWriteTile(tif, buffer.data(), tx, ty, 0, 0);
            }
    } else {
        // 3000 rows make 188 strips, the last with 8 rows. With LZW the rows have to be written in
        // order, as the loop below does.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
        std::vector<uint8_t> row(size_t(w) * samples);
        for (uint32_t y = 0; y < h; ++y) {
            for (uint32_t x = 0; x < w; ++x)
                for (uint32_t c = 0; c < samples; ++c) row[size_t(x) * samples + c] = value(x, y, c);
            TIFFWriteScanline(tif, row.data(), y, 0);
        }
    }
    TIFFClose(tif);
    return path;
}

static void BM_DecodeTiff(benchmark::State& state) {
    // Written before the loop, so making the file is not part of the measured time.
    const std::string path = WriteBenchTiff(int(state.range(0)));
    for (auto _ : state) {
        CxImage image;
        if (!image.Load(path, ImageTypeTiff)) state.SkipWithError("the TIFF does not load");
        benchmark::DoNotOptimize(image.GetBits(0));
    }
    std::filesystem::remove(path);
}
BENCHMARK(BM_DecodeTiff)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();
