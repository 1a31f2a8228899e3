// Writes one picture as a ZMT2 file: a preview and the selected zoom levels, each cut into
// tiles of one picture format. The file is built under a temporary name beside it and replaces
// the old one (kept as "<path>.bak") only when everything succeeded.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "colour/ExactColourMap.h"
#include "colour/LevelPalette.h"
#include "imagekit/CxImage.h"
#include "imagekit/Parallel.h"
#include "imagekit/ProgressSink.h"
#include "imagekit/Status.h"
#include "tilemap/EncodingOptions.h"
#include "tilemap/TileMapFormat.h"

class CTileMapWriter : public AbortableJob {
public:
    // The options are copied; the sink is not owned and must outlive the writer.
    CTileMapWriter(const EncodingOptions& settings, ProgressSink* sink);
    ~CTileMapWriter() override;
    CTileMapWriter(const CTileMapWriter&) = delete;
    CTileMapWriter& operator=(const CTileMapWriter&) = delete;

    // Done when the file was written; Cancelled when the user aborted (nothing was written or
    // changed); Failed with the reason (nothing changed either). Changes the picture: raised to
    // 8 bits if below, and scaled down in place to each further stored level.
    Outcome Write(CxImage& picture, const std::string& path);
    // Takes effect at the writer's next poll.
    void Abort() override;
    // Where progress goes from now on (may be null).
    void SetSink(ProgressSink* sink) { m_sink = sink; }

    // Encoding steps, also used by callers that encode single pictures like the writer.
    bool IsIndexedOutput() const;
    void PrepareForEncoding(CxImage& picture, uint32_t sourceBpp, bool isTile);
    // Encodes in the format of EncoderCode into workingBuffer (its memory is reused, its
    // size becomes the length; empty when the encoder fails, and the reason says why).
    Status EncodePicture(const CxImage& picture, std::vector<uint8_t>& workingBuffer) const;

    // The learned palette (256 entries; meaningful once the palette has been learned).
    const CxPaletteEntry* GetPalette() const { return m_palette; }
    uint32_t GetPaletteCount() const { return m_paletteCount; }

    // Largest file the writer may produce: the format's 32-bit offsets by default. A write
    // that would grow beyond it fails like any other write error.
    void SetMaxFileSize(uint64_t bytes) { m_maxFileSize = bytes; }

private:
    // The tiles of a level, numbered row by row from the top left.
    struct TileGrid {
        uint32_t width, height, tileWidth, tileHeight;
        uint64_t across;
    };
    Outcome WriteFile(CxImage& picture, const std::string& path);
    Status WritePreview(CxImage& picture, std::FILE* file, uint64_t& position);
    Status WriteLevel(CxImage& picture, zmt2::ZoomLevelRecord& record, std::FILE* file, uint64_t& position);
    uint32_t PrefixLength() const;
    bool NeedsMapping(const CxImage& picture, uint32_t sourceBpp) const;
    // 8-bit output with a palette learned for each level and the preview.
    bool BestColours() const;
    // With BestColours: learns the palette of a 24-bit level or preview and maps onto it from now on.
    Status UsePaletteOf(const CxImage& picture);
    // The level of toZoom made from picture at fromZoom, into out (or in place when null).
    Status ScaleToLevel(CxImage& picture, uint32_t fromZoom, uint32_t toZoom, CxImage* out);
    // The position of the next stored level after position in the zoom list; -1 when none.
    int NextStoredLevel(int position) const;
    // Maps onto a palette learned for picture from now on.
    void UseLearnedPalette(const LevelPalette& palette, const CxImage& picture);
    // The steps of PrepareForEncoding after the mapping onto the palette.
    void FinishPreparing(CxImage& picture, bool isTile) const;
    // Cuts tile `index`, filled up with white to the full tile size.
    static bool CutTile(const CxImage& picture, const TileGrid& grid, uint64_t index, CxImage& tile);
    // What one thread runs to cut, prepare and encode tiles: tiles of a 24-bit picture are
    // mapped onto the palette in the turn of their number, as if one after another.
    OrderedProduction::Maker NewTileMaker(const CxImage& picture, const TileGrid& grid, TurnTaking& turns);
    void Report(int step, int percent);
    // Advances position by length; fails when the file would grow beyond m_maxFileSize.
    Status Reserve(uint64_t& position, uint64_t length);

    EncodingOptions m_settings;
    ProgressSink* m_sink;
    std::atomic<bool> m_abortRequested{false};
    int m_currentStep = StepWriteZoomFrames;
    CxPaletteEntry m_palette[256] = {};
    uint32_t m_paletteCount = 0;
    uint8_t* m_colourCache = nullptr;  // kColourCacheSize bytes, or null if it could not be had
    std::unique_ptr<ExactColourMap> m_exactMap;  // with BestColours
    std::unique_ptr<CLevelPaletteLearner> m_learner;
    bool m_ditherLevel = false;  // the level (or preview) whose palette was learned last is dithered
    static constexpr uint64_t kLeastDitheredPixels = 4096;
    uint32_t m_previewOffset = 0;
    uint32_t m_previewLength = 0;
    uint64_t m_maxFileSize = 0xFFFFFFFFu;
};
