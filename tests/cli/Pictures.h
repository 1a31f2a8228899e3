// Pictures for the end-to-end tests: sources written to disk, and colour comparisons.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "imagekit/CxImage.h"
#include "imagekit/NativeFile.h"
#include "readers/ImageLoader.h"
#include "support/TestData.h"

namespace cli {

struct ColourDifference {
    int max = 0;        // largest difference of one channel
    double mean = 0.0;  // mean absolute difference over all channels
    bool sameSize = false;
};

inline ColourDifference Compare(const CxImage& a, const CxImage& b) {
    ColourDifference d;
    d.sameSize = a.GetWidth() == b.GetWidth() && a.GetHeight() == b.GetHeight();
    if (!d.sameSize || !a.IsValid()) return d;
    uint64_t sum = 0;
    for (uint32_t y = 0; y < a.GetHeight(); ++y) {
        for (uint32_t x = 0; x < a.GetWidth(); ++x) {
            const CxPaletteEntry p = a.GetPixelColor(x, y), q = b.GetPixelColor(x, y);
            for (int c : {std::abs(p.red - q.red), std::abs(p.green - q.green), std::abs(p.blue - q.blue)}) {
                d.max = std::max(d.max, c);
                sum += uint64_t(c);
            }
        }
    }
    d.mean = double(sum) / (3.0 * a.GetWidth() * a.GetHeight());
    return d;
}

// Loads a file the way the program does.
inline CxImage Load(const std::filesystem::path& path) {
    CxImage image;
    LoadImageFile(Utf8FromPath(path), image, nullptr);
    return image;
}

// A 24-bit picture saved as PNG; sizes that are no multiple of the tile sizes used.
inline std::filesystem::path WriteColourPicture(const std::filesystem::path& path, uint32_t width = 700,
                                                uint32_t height = 500) {
    CxImage picture = testdata::MakeColourPicture(width, height, 7);
    EXPECT_TRUE(picture.Save(Utf8FromPath(path), ImageTypePng));
    return path;
}

inline std::filesystem::path Chart() { return testdata::Path("NZ61401.KAP"); }

inline bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

inline size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

}  // namespace cli
