// The map viewer's status line: the zoom and the level drawn, the tile under the mouse, the
// picture pixel under it.
#pragma once

#include <QString>

#include <cstdint>

struct DecodedTile;

// "Zoom 25 %", or "Zoom 50 % (the 100 % level scaled)" between stored levels.
QString ZoomText(double zoom, uint32_t levelZoom);
// "Tile 3, 5: 5596 bytes (784 shared), gif"; the reason of a damaged tile; only the place
// while the tile is not at hand (tile null).
QString TileText(uint32_t column, uint32_t row, const DecodedTile* tile);
// "Pixel 1234, 567", in pixels of the whole picture.
QString PixelText(double x, double y);
