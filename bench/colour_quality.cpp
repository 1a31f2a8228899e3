// How close each stored level of a ZMT2 file comes to the same level resampled at 24 bits from
// its input, and what pngquant makes of that 24-bit level: the figures of docs/colour-quality.md.
//   colour_quality INPUT FILE.zmt2 [--pngquant] [--blur] [--save-level PERCENT OUT.png]
// Prints one row a level (and the preview's is left out: its size follows a different rule):
// zoom, size, PSNR in dB, mean colour error (RGB distance), and with --pngquant the same two
// for pngquant's 256 colours, and the pixels of pure magenta (255, 0, 255) in the stored level
// and in the 24-bit one: the default's fixed entry 0, which must not appear where the picture has
// none. --blur compares after a 3 x 3 box blur of both, which is what an
// eye at a little distance sees of a dithered picture. --save-level writes the stored level of
// that zoom (25 for 25 %) as a 24-bit PNG, for pictures of the difference.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "imagekit/CxImage.h"
#include "imagekit/PictureTypes.h"
#include "readers/ImageLoader.h"
#include "tilemap/TileMapReader.h"
#include "tilemap/ZoomList.h"

namespace {

struct Error {
    double psnr = 0;
    double mean = 0;
};

// Each pixel the mean of its 3 x 3 neighbourhood (clipped at the edges).
CxImage Blurred(const CxImage& p) {
    CxImage out;
    out.Create(p.GetWidth(), p.GetHeight(), 24);
    const int64_t w = p.GetWidth(), h = p.GetHeight();
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) {
            int sum[3] = {0, 0, 0}, n = 0;
            for (int64_t dy = -1; dy <= 1; ++dy)
                for (int64_t dx = -1; dx <= 1; ++dx) {
                    if (x + dx < 0 || x + dx >= w || y + dy < 0 || y + dy >= h) continue;
                    const uint8_t* q = p.GetBits(uint32_t(y + dy)) + (x + dx) * 3;
                    for (int c = 0; c < 3; ++c) sum[c] += q[c];
                    ++n;
                }
            uint8_t* o = out.GetBits(uint32_t(y)) + x * 3;
            for (int c = 0; c < 3; ++c) o[c] = uint8_t((sum[c] + n / 2) / n);
        }
    return out;
}

Error Compare(const CxImage& a, const CxImage& b) {
    double squares = 0, distance = 0;
    const uint64_t w = a.GetWidth(), h = a.GetHeight();
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* p = a.GetBits(y);
        const uint8_t* q = b.GetBits(y);
        for (uint64_t i = 0; i < w; ++i) {
            double d2 = 0;
            for (int c = 0; c < 3; ++c) {
                const double d = double(p[i * 3 + c]) - double(q[i * 3 + c]);
                d2 += d * d;
            }
            squares += d2;
            distance += std::sqrt(d2);
        }
    }
    const double mse = squares / double(w * h * 3);
    return {mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse), distance / double(w * h)};
}

uint64_t MagentaPixels(const CxImage& p) {
    uint64_t n = 0;
    for (uint32_t y = 0; y < p.GetHeight(); ++y) {
        const uint8_t* q = p.GetBits(y);
        for (uint64_t x = 0; x < p.GetWidth(); ++x)
            n += q[x * 3] == 255 && q[x * 3 + 1] == 0 && q[x * 3 + 2] == 255;
    }
    return n;
}

// The stored level assembled from its tiles and cut to the level's size, at 24 bits.
bool AssembleLevel(const CTileMapReader& reader, size_t index, CxImage& level) {
    const TileLevel& l = reader.Levels()[index];
    if (!level.Create(l.width, l.height, 24)) return false;
    for (uint32_t row = 0; row < l.record.tilesDown; ++row)
        for (uint32_t column = 0; column < l.record.tilesAcross; ++column) {
            TileRead tile = reader.ReadTile(index, column, row);
            if (!tile.status || !tile.picture.IncreaseBpp(24)) return false;
            PasteImage(tile.picture, level, column * l.record.tileWidth, row * l.record.tileHeight);
        }
    return true;
}

Error Pngquant(const CxImage& reference) {
    const std::string in = "/tmp/colour_quality_ref.png", out = "/tmp/colour_quality_q.png";
    if (!reference.Save(in, ImageTypePng)) return {};
    const std::string command = "pngquant --force --speed 1 --nofs 256 --output " + out + " " + in;
    if (std::system(command.c_str()) != 0) return {};
    CxImage q;
    if (!q.Load(out, ImageTypePng) || !q.IncreaseBpp(24)) return {};
    return Compare(reference, q);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: colour_quality INPUT FILE.zmt2 [--pngquant] [--blur] [--save-level PERCENT OUT.png]\n");
        return 2;
    }
    bool pngquant = false, blur = false;
    uint32_t saveZoom = 0;
    std::string savePath;
    for (int i = 3; i < argc; ++i) {
        pngquant |= std::strcmp(argv[i], "--pngquant") == 0;
        blur |= std::strcmp(argv[i], "--blur") == 0;
        if (std::strcmp(argv[i], "--save-level") == 0 && i + 2 < argc) {
            saveZoom = uint32_t(std::atoi(argv[i + 1])) * 100;
            savePath = argv[i + 2];
            i += 2;
        }
    }
    CxImage reference;
    if (!LoadImageFile(argv[1], reference, nullptr) || !reference.IncreaseBpp(24)) {
        std::fprintf(stderr, "cannot load %s\n", argv[1]);
        return 1;
    }
    CTileMapReader reader(nullptr);
    if (!reader.OpenTiles(argv[2])) {
        std::fprintf(stderr, "cannot open %s\n", argv[2]);
        return 1;
    }
    uint32_t previousZoom = 0;
    for (size_t i = 0; i < reader.Levels().size(); ++i) {
        const uint32_t zoom = kZoomList[reader.Levels()[i].position];
        if (previousZoom != 0) {
            const LevelSize size = NextLevelSize({reference.GetWidth(), reference.GetHeight()}, previousZoom, zoom);
            reference.Resample(int64_t(size.width), int64_t(size.height), CxImage::ResampleBicubic);
        }
        previousZoom = zoom;
        CxImage level;
        if (!AssembleLevel(reader, i, level) || level.GetWidth() != reference.GetWidth() ||
            level.GetHeight() != reference.GetHeight()) {
            std::fprintf(stderr, "level %zu cannot be read or has another size\n", i);
            return 1;
        }
        if (zoom == saveZoom && !level.Save(savePath, ImageTypePng)) {
            std::fprintf(stderr, "cannot write %s\n", savePath.c_str());
            return 1;
        }
        const Error e = blur ? Compare(Blurred(reference), Blurred(level)) : Compare(reference, level);
        std::printf("%6.0f%%  %5u x %-5u  %6.2f dB  %6.2f", zoom / 100.0, level.GetWidth(), level.GetHeight(), e.psnr,
                    e.mean);
        if (pngquant) {
            const Error q = Pngquant(reference);
            std::printf("   pngquant %6.2f dB  %6.2f", q.psnr, q.mean);
        }
        std::printf("   magenta %llu %llu\n", (unsigned long long)MagentaPixels(level),
                    (unsigned long long)MagentaPixels(reference));
    }
    return 0;
}
