/*
 * Walks the stored zoom levels in list order, deriving each size from the stored level before it,
 * and sums the least each must occupy.
 */
#include "tilemap/TileGridSize.h"

#include "tilemap/TileMapFormat.h"
#include "tilemap/TileMapLayout.h"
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
        const zmt2::GridSize grid = zmt2::GridFor(size.width, size.height, settings.FrameSizeX, settings.FrameSizeY);
        const uint64_t tiles = grid.across * grid.down;
        // Four tiles take (4 + 16) * 8 = 160 index bytes, the prefix, and 4 bytes for bodies of at
        // least one byte each.
        bytes += (tiles + zmt2::kFirstTileEntry) * zmt2::kIndexEntrySize + prefixLength + tiles;
    }
    return bytes;
}
