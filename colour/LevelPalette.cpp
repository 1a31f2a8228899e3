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

// Boxes of cells cut in two where that lowers the colour variance most, always the box of the
// largest variance next, over cumulative moments of the cells (a variance-minimising cut).
class BoxCutter {
public:
    // Moments of (kCutSide + 1)^3 entries, reused from one picture to the next: the cut works on
    // cells of twice the counting side, eight times fewer, and the refinement after it on the
    // counted cells themselves.
    struct Moment {
        double n = 0, b = 0, g = 0, r = 0, sq = 0;
        void operator+=(const Moment& o) { n += o.n, b += o.b, g += o.g, r += o.r, sq += o.sq; }
        void operator-=(const Moment& o) { n -= o.n, b -= o.b, g -= o.g, r -= o.r, sq -= o.sq; }
    };
    static constexpr uint32_t kCutSide = Cells::kSide / 2;
    static constexpr size_t kMoments = size_t(kCutSide + 1) * (kCutSide + 1) * (kCutSide + 1);

    BoxCutter(const Cells& cells, std::vector<Moment>& moments) : m_moments(moments) {
        m_moments.assign(kMoments, Moment());
        // Moments with one cell of zeros before each axis, so that sums of boxes need no tests.
        for (uint32_t cell : cells.touched) {
            const double n = cells.count[cell];
            const uint64_t* s = &cells.sum[size_t(cell) * 3];
            Moment m{n, double(s[0]), double(s[1]), double(s[2]), 0};
            // Squares from the counted cell's mean colour: the spread inside it is the same for
            // every cut, so it never changes which cut is best.
            m.sq = (m.b * m.b + m.g * m.g + m.r * m.r) / n;
            At((cell >> 13) + 1, ((cell >> 7) & 31) + 1, ((cell >> 1) & 31) + 1) += m;
        }
        for (uint32_t r = 1; r <= S; ++r)
            for (uint32_t g = 1; g <= S; ++g)
                for (uint32_t b = 1; b <= S; ++b) {
                    Moment& m = At(r, g, b);
                    m += At(r - 1, g, b);
                    m += At(r, g - 1, b);
                    m += At(r, g, b - 1);
                    m -= At(r - 1, g - 1, b);
                    m -= At(r - 1, g, b - 1);
                    m -= At(r, g - 1, b - 1);
                    m += At(r - 1, g - 1, b - 1);
                }
    }

    // Up to count boxes' mean colours; returns how many there are.
    uint32_t Cut(uint32_t count, CxPaletteEntry* entries) {
        std::vector<Box> boxes{Box{{0, 0, 0}, {S, S, S}}};
        std::vector<double> spread{Variance(boxes[0])};
        while (boxes.size() < count) {
            const size_t widest = size_t(std::max_element(spread.begin(), spread.end()) - spread.begin());
            if (spread[widest] <= 0) break;
            Box second;
            if (!Split(boxes[widest], second)) {
                spread[widest] = 0;
                continue;
            }
            boxes.push_back(second);
            spread[widest] = Variance(boxes[widest]);
            spread.push_back(Variance(second));
        }
        uint32_t made = 0;
        for (const Box& box : boxes) {
            const Moment m = Sum(box);
            if (m.n <= 0) continue;
            entries[made++] = CxPaletteEntry{uint8_t(std::lround(m.b / m.n)), uint8_t(std::lround(m.g / m.n)),
                                             uint8_t(std::lround(m.r / m.n)), 0};
        }
        return made;
    }

private:
    static constexpr uint32_t S = kCutSide;
    // Cells (lo, hi] on each axis, in the order red, green, blue.
    struct Box {
        uint32_t lo[3], hi[3];
    };

    Moment& At(uint32_t r, uint32_t g, uint32_t b) { return m_moments[(size_t(r) * (S + 1) + g) * (S + 1) + b]; }
    const Moment& At(uint32_t r, uint32_t g, uint32_t b) const {
        return m_moments[(size_t(r) * (S + 1) + g) * (S + 1) + b];
    }
    Moment Sum(const Box& x) const {
        Moment m = At(x.hi[0], x.hi[1], x.hi[2]);
        m -= At(x.lo[0], x.hi[1], x.hi[2]);
        m -= At(x.hi[0], x.lo[1], x.hi[2]);
        m -= At(x.hi[0], x.hi[1], x.lo[2]);
        m += At(x.lo[0], x.lo[1], x.hi[2]);
        m += At(x.lo[0], x.hi[1], x.lo[2]);
        m += At(x.hi[0], x.lo[1], x.lo[2]);
        m -= At(x.lo[0], x.lo[1], x.lo[2]);
        return m;
    }
    static double Gain(const Moment& m) { return m.n > 0 ? (m.b * m.b + m.g * m.g + m.r * m.r) / m.n : 0; }
    double Variance(const Box& box) const {
        const Moment m = Sum(box);
        return m.n > 0 ? m.sq - Gain(m) : 0;
    }
    // Cuts box where the two halves lose the most variance; second gets the upper half.
    bool Split(Box& box, Box& second) const {
        const Moment whole = Sum(box);
        double best = Gain(whole);
        int bestAxis = -1;
        uint32_t bestAt = 0;
        for (int axis = 0; axis < 3; ++axis) {
            for (uint32_t at = box.lo[axis] + 1; at < box.hi[axis]; ++at) {
                Box lower = box;
                lower.hi[axis] = at;
                const Moment low = Sum(lower);
                if (low.n <= 0 || low.n >= whole.n) continue;
                Moment high = whole;
                high -= low;
                const double gain = Gain(low) + Gain(high);
                if (gain > best) {
                    best = gain;
                    bestAxis = axis;
                    bestAt = at;
                }
            }
        }
        if (bestAxis < 0) return false;
        second = box;
        box.hi[bestAxis] = bestAt;
        second.lo[bestAxis] = bestAt;
        return true;
    }

    std::vector<Moment>& m_moments;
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
    std::vector<BoxCutter::Moment> moments;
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
    palette.count = BoxCutter(cells, m_buffers->moments).Cut(256, palette.entries);
    Refine(OccupiedCells(cells), palette);
    for (uint32_t i = palette.count; i < 256; ++i) palette.entries[i] = palette.entries[palette.count - 1];
    return true;
}
