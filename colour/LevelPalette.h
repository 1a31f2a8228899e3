// The palette of one picture for the best colour reduction: the picture's own colours when it
// has 256 or fewer; else the colours (sampled over the whole picture) cut into the 256 boxes of
// least variance, and refined by a few rounds of moving each entry to the mean of the colours
// nearest to it.
#pragma once

#include <cstdint>
#include <memory>

#include "imagekit/CxImage.h"

struct LevelPalette {
    CxPaletteEntry entries[256] = {};
    uint32_t count = 0;  // entries that may be chosen; the rest repeat the last of them
    bool manyColours = false;  // the picture's colours fill many cells of the colour space
};

// Keeps its working memory (about 20 MB) from one picture to the next.
class CLevelPaletteLearner {
public:
    CLevelPaletteLearner();
    ~CLevelPaletteLearner();
    CLevelPaletteLearner(const CLevelPaletteLearner&) = delete;
    CLevelPaletteLearner& operator=(const CLevelPaletteLearner&) = delete;

    // For a 24-bit picture; false when it is not one. Throws std::bad_alloc when the working
    // memory cannot be had.
    bool Learn(const CxImage& picture, LevelPalette& palette);

private:
    struct Buffers;
    std::unique_ptr<Buffers> m_buffers;
};
