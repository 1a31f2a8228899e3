// Cutting, preparing and encoding the tiles of a level, on as many threads as there are.
#include <algorithm>
#include <memory>
#include <new>

#include "colour/PaletteMapping.h"
#include "imagekit/PixelStorage.h"
#include "tilemap/TileMapWriter.h"

bool CTileMapWriter::CutTile(const CxImage& picture, const TileGrid& grid, uint64_t index, CxImage& tile) {
    const uint64_t left = (index % grid.across) * grid.tileWidth;
    const uint64_t top = (index / grid.across) * grid.tileHeight;
    const uint64_t right = std::min<uint64_t>(left + grid.tileWidth, grid.width);
    const uint64_t bottom = std::min<uint64_t>(top + grid.tileHeight, grid.height);
    if (!picture.Crop(int64_t(left), int64_t(top), int64_t(right), int64_t(bottom), &tile)) return false;
    if (tile.GetWidth() < grid.tileWidth || tile.GetHeight() < grid.tileHeight) {
        const CxPaletteEntry white{255, 255, 255, 0};
        if (!tile.Expand(0, 0, grid.tileWidth - tile.GetWidth(), grid.tileHeight - tile.GetHeight(), white))
            return false;
    }
    return true;
}

OrderedProduction::Maker CTileMapWriter::NewTileMaker(const CxImage& picture, const TileGrid& grid,
                                                      TurnTaking& turns) {
    const bool mapping = NeedsMapping(picture, picture.GetBpp());
    // The exact mapping gives each colour the same entry whatever was mapped before: no turns.
    const ExactColourMap* exact = mapping ? m_exactMap.get() : nullptr;
    const bool dither = m_ditherLevel;
    auto mapper = std::make_shared<OrderedPaletteMapper>(256, m_palette, m_colourCache);
    auto tile = std::make_shared<CxImage>();
    return [this, &picture, grid, &turns, mapping, exact, dither, mapper, tile](uint64_t index,
                                                                               std::vector<uint8_t>& bytes) {
        // A tile that fails still takes its turn at the palette, so that no later one waits.
        auto takeTurn = [&] {
            if (mapping && !exact && turns.Wait(index)) turns.End(index);
        };
        try {
            // The rectangles lie inside the picture: a failed cut or margin is the tile's memory
            // or temporary file.
            if (!CutTile(picture, grid, index, *tile)) {
                takeTurn();
                return PixelAllocationFailure();
            }
            if (exact) {
                if (!exact->MapPicture(*tile, dither)) return PixelAllocationFailure();
            } else if (mapping && !mapper->MapPicture(*tile, turns, index)) {
                return PixelAllocationFailure();
            }
            FinishPreparing(*tile, true);
            // A tile left in its old form for want of room is not encoded as if it were mapped.
            if (const Status& made = LastPixelAllocation(); !made) return made;
            Status encoded = EncodePicture(*tile, bytes);
            if (!encoded) bytes.clear();
            return encoded;
        } catch (const std::bad_alloc&) {
            takeTurn();
            return Status(Reason::NoMemory);
        }
    };
}
