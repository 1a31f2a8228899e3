// Exact nearest-colour mapping onto a palette: each colour gets the entry nearest to it
// (squared distance, the lowest index on ties). Answers are remembered per thread, keyed by the
// whole colour; an answer never depends on what was mapped before it, so any number of threads
// give the same bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "imagekit/CxImage.h"
#include "imagekit/StopPoll.h"

// The nearest of a palette's first count entries, searched outwards from the entries of the
// colour's green; no memory of earlier answers. With cells, each of 16 x 16 x 16 boxes of
// colours first gets the few entries that can be nearest to some colour in it (a millisecond
// for a palette, worth it when most colours are new, as in a photo's noise).
class PaletteSearch {
public:
    void SetPalette(const CxPaletteEntry* palette, uint32_t count, bool withCells = false);
    uint8_t Nearest(int32_t blue, int32_t green, int32_t red) const;

private:
    struct Candidate {
        int32_t blue, green, red;
        uint8_t index;
    };
    struct CellCandidate {
        int32_t blue, green, red;
        int32_t least;  // its squared distance to the nearest colour of the cell
        uint8_t index;
    };
    static constexpr int kCellShift = 4;
    static constexpr uint32_t kCellsPerAxis = 256 >> kCellShift;
    void BuildCells(const CxPaletteEntry* palette, uint32_t count);

    std::vector<Candidate> m_byGreen;  // the choosable entries, by green
    uint32_t m_greenStart[257] = {};   // first candidate of each green value and above
    std::vector<CellCandidate> m_cellCandidates;  // cell by cell, each cell's nearest first
    std::vector<uint32_t> m_cellStart;        // first candidate of each cell, and the end
};

class ExactColourMap {
public:
    ExactColourMap();

    // Entries [0, count) may be chosen, every one of them. manyColours: the pictures to map hold
    // so many different colours that the search's boxes, some milliseconds to make, pay (the
    // answers are the same either way).
    void SetPalette(const CxPaletteEntry* palette, uint32_t count, bool manyColours = true);

    // Converts a 24-bit picture in place to 8 bits on the palette (all 256 entries stored,
    // those past count as the palette gave them). With dither, Floyd-Steinberg error diffusion
    // from the top row down, left to right: the result depends only on the picture. onThreads
    // maps bands of rows on every thread (not for dithering, whose rows follow one another).
    // False when the 8-bit picture cannot be had, or when stop asked for a stop (the picture
    // then stays as it was).
    bool MapPicture(CxImage& picture, bool dither, StopPoll* stop = nullptr, bool onThreads = false) const;

private:
    CxPaletteEntry m_palette[256] = {};
    uint32_t m_count = 0;
    PaletteSearch m_search;
    uint32_t m_generation = 0;  // names this palette in the threads' memories
};
