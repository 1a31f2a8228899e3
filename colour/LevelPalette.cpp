#include "colour/LevelPalette.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "colour/ExactColourMap.h"
#include "imagekit/Parallel.h"

namespace {

constexpr uint64_t kMaxSamples = uint64_t(1) << 20;
constexpr int kRefinements = 4;
// Above this many occupied cells (of 64^3) a picture's colours are mostly new ones, as in noise.
constexpr size_t kManyCells = size_t(1) << 14;

inline uint32_t Key(const uint8_t* bgr) { return (uint32_t(bgr[2]) << 16) | (uint32_t(bgr[1]) << 8) | bgr[0]; }

// The picture's colours in ascending order when there are 256 or fewer.
bool FewColours(const CxImage& picture, std::vector<uint64_t>& seen, LevelPalette& palette) {
    // The table of colours seen is kept clear between pictures: only the words of the few
    // colours met are cleared again, not its 2 MB.
    if (seen.empty()) seen.assign((size_t(1) << 24) / 64, 0);
    std::vector<uint32_t> colours;
    struct ClearAfter {
        std::vector<uint64_t>& seen;
        std::vector<uint32_t>& colours;
        ~ClearAfter() {
            for (uint32_t key : colours) seen[key >> 6] = 0;
        }
    } clearAfter{seen, colours};
    for (uint32_t y = 0; y < picture.GetHeight(); ++y) {
        const uint8_t* p = picture.GetBits(y);
        for (uint32_t x = 0; x < picture.GetWidth(); ++x, p += 3) {
            const uint32_t key = Key(p);
            uint64_t& word = seen[key >> 6];
            if (word & (uint64_t(1) << (key & 63))) continue;
            word |= uint64_t(1) << (key & 63);
            colours.push_back(key);
            if (colours.size() > 256) return false;
        }
    }
    std::sort(colours.begin(), colours.end());
    palette.count = uint32_t(colours.size());
    for (uint32_t i = 0; i < 256; ++i) {
        const uint32_t key = colours[std::min<size_t>(i, colours.size() - 1)];
        palette.entries[i] = CxPaletteEntry{uint8_t(key), uint8_t(key >> 8), uint8_t(key >> 16), 0};
    }
    return true;
}

// Pixels counted in cells of 6 bits a channel, with the sums of their exact colours: every
// pixel of a picture of up to kMaxSamples, else whole rows spread evenly from the top to the
// bottom, so that the samples cover the whole picture.
struct Cells {
    static constexpr uint32_t kSide = 64;
    std::vector<uint32_t> count = std::vector<uint32_t>(kSide * kSide * kSide);
    std::vector<uint64_t> sum = std::vector<uint64_t>(kSide * kSide * kSide * 3);  // blue, green, red
    std::vector<uint32_t> touched;  // the cells counted in, so that clearing costs only those
    void Clear() {
        for (uint32_t cell : touched) {
            count[cell] = 0;
            sum[size_t(cell) * 3] = sum[size_t(cell) * 3 + 1] = sum[size_t(cell) * 3 + 2] = 0;
        }
        touched.clear();
    }
};

inline uint32_t CellOf(const uint8_t* bgr) {
    return (uint32_t(bgr[2] >> 2) << 12) | (uint32_t(bgr[1] >> 2) << 6) | uint32_t(bgr[0] >> 2);
}

void CountCells(const CxImage& picture, Cells& cells) {
    const uint64_t width = picture.GetWidth(), height = picture.GetHeight();
    const uint64_t rows = std::clamp<uint64_t>(kMaxSamples / width, 1, height);
    for (uint64_t i = 0; i < rows; ++i) {
        const uint8_t* p = picture.GetBits(uint32_t(i * height / rows));
        for (uint64_t x = 0; x < width; ++x, p += 3) {
            const uint32_t cell = CellOf(p);
            if (cells.count[cell]++ == 0) cells.touched.push_back(cell);
            uint64_t* sum = &cells.sum[size_t(cell) * 3];
            sum[0] += p[0], sum[1] += p[1], sum[2] += p[2];
        }
    }
}

// The occupied cells as weighted colours (their means); where there are more than
// kMaxRefined, cells of twice the side, so that refining a picture of noise stays quick.
struct WeightedColour {
    int32_t blue, green, red;
    double weight;
};
constexpr size_t kMaxRefined = size_t(1) << 15;

std::vector<WeightedColour> OccupiedCells(const Cells& cells) {
    const auto mean = [](const uint64_t* sum, uint64_t n) {
        return WeightedColour{int32_t((sum[0] + n / 2) / n), int32_t((sum[1] + n / 2) / n),
                              int32_t((sum[2] + n / 2) / n), double(n)};
    };
    // The cells as they are: no merged table, whose fresh 8 MB cost more than the rest of a
    // small level's learning.
    std::vector<WeightedColour> colours;
    for (uint32_t cell : cells.touched) colours.push_back(mean(&cells.sum[size_t(cell) * 3], cells.count[cell]));
    if (colours.size() <= kMaxRefined) return colours;

    // Cells of twice the side.
    constexpr uint32_t side = Cells::kSide / 2;
    std::vector<uint64_t> merged(size_t(side) * side * side * 4, 0);  // count, blue, green, red
    for (uint32_t cell : cells.touched) {
        const uint32_t r = (cell >> 12) >> 1, g = ((cell >> 6) & 63) >> 1, b = (cell & 63) >> 1;
        uint64_t* m = &merged[((size_t(r) * side + g) * side + b) * 4];
        m[0] += cells.count[cell];
        for (int c = 0; c < 3; ++c) m[1 + c] += cells.sum[size_t(cell) * 3 + c];
    }
    colours.clear();
    for (size_t i = 0; i < merged.size(); i += 4)
        if (merged[i] != 0) colours.push_back(mean(&merged[i + 1], merged[i]));
    return colours;
}

// Boxes of counted cells cut in two where that lowers the colour variance most, always the box
// of the largest variance next (a variance-minimising cut). It works on the occupied cells
// only, kept in order along each axis from box to box, so a level's few thousand cells cost a
// fraction of a millisecond where a table of moments over all 64^3 cells costs several.
class BoxCutter {
public:
    explicit BoxCutter(const Cells& cells) {
        m_points.reserve(cells.touched.size());
        for (uint32_t cell : cells.touched) {
            const uint64_t* s = &cells.sum[size_t(cell) * 3];
            Point p;
            p.at[0] = int32_t(cell & 63), p.at[1] = int32_t((cell >> 6) & 63), p.at[2] = int32_t(cell >> 12);
            p.m = {double(cells.count[cell]), double(s[0]), double(s[1]), double(s[2]), 0};
            // Squares from the cell's mean colour: the spread inside a cell is the same for
            // every cut, so it never changes which cut is best.
            p.m.sq = (p.m.b * p.m.b + p.m.g * p.m.g + p.m.r * p.m.r) / p.m.n;
            m_points.push_back(p);
        }
    }

    // Up to count boxes' mean colours; returns how many there are.
    uint32_t Cut(uint32_t count, CxPaletteEntry* entries) {
        std::vector<Box> boxes(1);
        for (int axis = 0; axis < 3; ++axis) {
            std::vector<uint32_t>& order = boxes[0].byAxis[axis];
            order.resize(m_points.size());
            for (uint32_t i = 0; i < m_points.size(); ++i) order[i] = i;
            std::stable_sort(order.begin(), order.end(),
                             [&](uint32_t x, uint32_t y) { return m_points[x].at[axis] < m_points[y].at[axis]; });
        }
        Total(boxes[0]);
        while (boxes.size() < count) {
            size_t widest = 0;
            for (size_t i = 1; i < boxes.size(); ++i)
                if (boxes[i].spread > boxes[widest].spread) widest = i;
            if (boxes[widest].spread <= 0) break;
            Box second;
            if (!Split(boxes[widest], second)) {
                boxes[widest].spread = 0;
                continue;
            }
            boxes.push_back(std::move(second));
        }
        uint32_t made = 0;
        for (const Box& box : boxes) {
            const Moment& m = box.total;
            if (m.n <= 0) continue;
            entries[made++] = CxPaletteEntry{uint8_t(std::lround(m.b / m.n)), uint8_t(std::lround(m.g / m.n)),
                                             uint8_t(std::lround(m.r / m.n)), 0};
        }
        return made;
    }

private:
    struct Moment {
        double n = 0, b = 0, g = 0, r = 0, sq = 0;
        void operator+=(const Moment& o) { n += o.n, b += o.b, g += o.g, r += o.r, sq += o.sq; }
        void operator-=(const Moment& o) { n -= o.n, b -= o.b, g -= o.g, r -= o.r, sq -= o.sq; }
    };
    struct Point {
        int32_t at[3];  // the cell along blue, green and red
        Moment m;
    };
    struct Box {
        std::vector<uint32_t> byAxis[3];  // its cells, in order along each axis
        Moment total;
        double spread = 0;  // its variance
    };

    static double Gain(const Moment& m) { return m.n > 0 ? (m.b * m.b + m.g * m.g + m.r * m.r) / m.n : 0; }
    void Total(Box& box) const {
        box.total = Moment();
        for (uint32_t i : box.byAxis[0]) box.total += m_points[i].m;
        box.spread = box.total.n > 0 ? box.total.sq - Gain(box.total) : 0;
    }
    // Cuts box between two cells along the axis where the two halves lose the most variance;
    // second gets the upper half.
    bool Split(Box& box, Box& second) const {
        double best = Gain(box.total);
        int bestAxis = -1;
        int32_t bestAt = 0;
        for (int axis = 0; axis < 3; ++axis) {
            const std::vector<uint32_t>& order = box.byAxis[axis];
            Moment low;
            for (size_t i = 0; i + 1 < order.size(); ++i) {
                low += m_points[order[i]].m;
                const int32_t here = m_points[order[i]].at[axis], next = m_points[order[i + 1]].at[axis];
                if (here == next) continue;
                Moment high = box.total;
                high -= low;
                const double gain = Gain(low) + Gain(high);
                if (gain > best) {
                    best = gain;
                    bestAxis = axis;
                    bestAt = next;
                }
            }
        }
        if (bestAxis < 0) return false;
        for (int axis = 0; axis < 3; ++axis) {
            std::vector<uint32_t> lower;
            for (uint32_t i : box.byAxis[axis])
                (m_points[i].at[bestAxis] < bestAt ? lower : second.byAxis[axis]).push_back(i);
            box.byAxis[axis] = std::move(lower);
        }
        Total(box);
        Total(second);
        return true;
    }

    std::vector<Point> m_points;
};

// Rounds of moving every entry to the mean of the colours nearest to it. The colours are
// summed in pieces of a fixed size on any number of threads and the pieces added in order, so
// the sums, and the palette, are the same for any number of threads.
void Refine(const std::vector<WeightedColour>& colours, LevelPalette& palette) {
    constexpr uint64_t kPiece = 4096;
    const size_t pieces = (colours.size() + kPiece - 1) / kPiece;
    const size_t stride = size_t(palette.count) * 4;
    std::vector<double> partial(pieces * stride);
    PaletteSearch search;
    for (int round = 0; round < kRefinements; ++round) {
        search.SetPalette(palette.entries, palette.count);
        std::fill(partial.begin(), partial.end(), 0.0);
        ChunkCounter counter(colours.size(), kPiece);
        RunOnThreads(counter.Threads(), [&]() {
            uint64_t begin = 0, end = 0;
            while (counter.Next(begin, end)) {
                double* sums = &partial[size_t(begin / kPiece) * stride];
                for (uint64_t i = begin; i < end; ++i) {
                    const WeightedColour& c = colours[size_t(i)];
                    double* sum = sums + size_t(search.Nearest(c.blue, c.green, c.red)) * 4;
                    sum[0] += c.weight * c.blue;
                    sum[1] += c.weight * c.green;
                    sum[2] += c.weight * c.red;
                    sum[3] += c.weight;
                }
            }
        });
        for (size_t piece = 1; piece < pieces; ++piece)
            for (size_t k = 0; k < stride; ++k) partial[k] += partial[piece * stride + k];
        bool moved = false;
        for (uint32_t i = 0; i < palette.count; ++i) {
            const double* sum = &partial[size_t(i) * 4];
            if (sum[3] == 0) continue;  // an entry nothing is nearest to keeps its colour
            const CxPaletteEntry mean{uint8_t(std::lround(sum[0] / sum[3])), uint8_t(std::lround(sum[1] / sum[3])),
                                      uint8_t(std::lround(sum[2] / sum[3])), 0};
            CxPaletteEntry& entry = palette.entries[i];
            if (mean.blue != entry.blue || mean.green != entry.green || mean.red != entry.red) moved = true;
            entry = mean;
        }
        if (!moved) break;
    }
}

}  // namespace

struct CLevelPaletteLearner::Buffers {
    std::vector<uint64_t> seen;
    Cells cells;
};

CLevelPaletteLearner::CLevelPaletteLearner() : m_buffers(std::make_unique<Buffers>()) {}

CLevelPaletteLearner::~CLevelPaletteLearner() = default;

bool CLevelPaletteLearner::Learn(const CxImage& picture, LevelPalette& palette) {
    if (picture.GetBpp() != 24 || !picture.IsValid()) return false;
    if (FewColours(picture, m_buffers->seen, palette)) return true;

    Cells& cells = m_buffers->cells;
    cells.Clear();
    CountCells(picture, cells);
    // In the order of the cells, as a walk through all of them meets them.
    std::sort(cells.touched.begin(), cells.touched.end());
    palette.count = BoxCutter(cells).Cut(256, palette.entries);
    palette.manyColours = cells.touched.size() > kManyCells;
    Refine(OccupiedCells(cells), palette);
    for (uint32_t i = palette.count; i < 256; ++i) palette.entries[i] = palette.entries[palette.count - 1];
    return true;
}
