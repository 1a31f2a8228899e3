// What a ZMT2 file is written with: the eight encoding fields the writer copies, their
// defaults, and the limits every face holds them to. The window's settings record and the
// command line's options both carry one.
#pragma once

#include <cstdint>
#include <iterator>
#include <string_view>

enum ColorDepthValue : uint32_t { ColorDepth8 = 0, ColorDepth24 = 1 };
// How 8-bit output is reduced: the classic single palette of the whole map, whose files stay
// byte for byte as they always were, or a palette for each zoom level and the preview.
enum ColourReductionValue : uint32_t { ColourCompatible = 0, ColourBest = 1 };

struct EncodingOptions {
    uint32_t FrameSizeX = 160;       // tile size in pixels
    uint32_t FrameSizeY = 160;
    uint32_t ZoomLevelsMask = 253;   // bit i: zoom list level i is stored (level 0 always)
    uint32_t MiniFrameSizeX = 640;   // the box the preview is fitted into
    uint32_t MiniFrameSizeY = 640;
    uint32_t EncoderCode = 0;  // tile format: a writable format's position (WritableFormat; 0 gif)
    uint32_t ColorDepth = ColorDepth24;
    uint32_t JpegQuality = 80;
    uint32_t ColourReduction = ColourCompatible;
    uint32_t Dither = 0;  // 1: error diffusion onto the palette (with ColourBest)
};

// An inclusive range a setting is held to.
struct SettingRange {
    uint32_t min;
    uint32_t max;
    bool Contains(uint32_t value) const { return value >= min && value <= max; }
    uint32_t Clamp(uint32_t value) const { return value < min ? min : value > max ? max : value; }
};
inline constexpr SettingRange kTileSideRange{32, 512};
inline constexpr SettingRange kPreviewSideRange{128, 1024};
inline constexpr SettingRange kJpegQualityRange{1, 100};

// The choices of further zoom levels, in the settings dialog's order.
struct ZoomChoice {
    std::string_view name;     // as the command line takes it
    std::string_view caption;  // as the settings dialog lists it
    uint32_t mask;
    std::string_view levels;   // the stored zoom levels, for help texts
};
inline constexpr ZoomChoice kZoomChoices[] = {
    {"none", "None", 0, "100% only"},
    {"from25", "From 25%", 253, "100, 25, 10, 5, 2 and 1%"},
    {"from50", "From 50%", 255, "100, 50, 25, 10, 5, 2 and 1%"},
};
inline constexpr int kDefaultZoomChoice = 1;

// The choice a stored mask shows as: the exact ones, else "From 25%".
inline int ZoomChoiceForMask(uint32_t mask) {
    for (int i = 0; i < int(std::size(kZoomChoices)); ++i)
        if (kZoomChoices[i].mask == mask) return i;
    return kDefaultZoomChoice;
}
