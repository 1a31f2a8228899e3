// The seven zoom levels of a ZMT2 file, in hundredths of a percent, ended by 0.
#pragma once

#include <cstdint>

inline constexpr int kZoomLevelCount = 7;
inline constexpr uint32_t kZoomList[kZoomLevelCount + 1] = {10000, 5000, 2500, 1000, 500, 200, 100, 0};

// Level 0 is always stored; level i when bit i of the mask is set.
constexpr bool IsZoomLevelStored(uint32_t mask, int position) {
    return position == 0 || (position > 0 && position < kZoomLevelCount && (mask >> position) & 1u);
}

// A level's picture size comes from the previous stored level's: each side scaled by
// zoom / previousZoom in integer division. A side that would become 0 keeps both sides as
// they were (the picture is not scaled).
struct LevelSize {
    uint64_t width = 0;
    uint64_t height = 0;
};
constexpr LevelSize NextLevelSize(LevelSize previous, uint32_t previousZoom, uint32_t zoom) {
    const LevelSize next{previous.width * zoom / previousZoom, previous.height * zoom / previousZoom};
    return next.width > 0 && next.height > 0 ? next : previous;
}
