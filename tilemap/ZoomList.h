// The seven zoom levels of a ZMT2 file, in hundredths of a percent, ended by 0.
#pragma once

#include <cstdint>

inline constexpr int kZoomLevelCount = 7;
inline constexpr uint32_t kZoomList[kZoomLevelCount + 1] = {10000, 5000, 2500, 1000, 500, 200, 100, 0};

// Level 0 is always stored; level i when bit i of the mask is set.
constexpr bool IsZoomLevelStored(uint32_t mask, int position) {
    return position == 0 || (position > 0 && position < kZoomLevelCount && (mask >> position) & 1u);
}
