#include "tilemap/TileGridSize.h"

#include "tilemap/TileMapFormat.h"
#include "tilemap/ZoomList.h"

uint64_t SmallestTileMapSize(uint64_t width, uint64_t height, const EncodingOptions& settings, uint32_t prefixLength) {
    if (width == 0 || height == 0 || settings.FrameSizeX == 0 || settings.FrameSizeY == 0) return 0;
    uint64_t bytes = zmt2::kPreviewOffset;
    LevelSize size{width, height};
    uint32_t previousZoom = 0;
    for (int i = 0; i < kZoomLevelCount; ++i) {
        if (!IsZoomLevelStored(settings.ZoomLevelsMask, i)) continue;
        if (previousZoom != 0) size = NextLevelSize(size, previousZoom, kZoomList[i]);
        previousZoom = kZoomList[i];
        const uint64_t tiles = ((size.width - 1) / settings.FrameSizeX + 1) * ((size.height - 1) / settings.FrameSizeY + 1);
        bytes += (tiles + zmt2::kFirstTileEntry) * zmt2::kIndexEntrySize + prefixLength + tiles;
    }
    return bytes;
}
