/*
 * Turns 24-bit pictures into 8-bit ones on a given palette by finding, for each colour, the entry
 * at the least squared distance. PaletteSearch must be given its palette first; from it come a
 * list sorted by green and, on request, a table of candidates for each box of colours, and Nearest
 * uses the table whenever it is there. ExactColourMap puts a per-thread memo in front of that
 * search, tagged with a generation number that changes with each palette. MapPicture fills a
 * separate result, in bands of rows or row by row with error diffusion, and hands it over only at
 * the end.
 */
#include "colour/ExactColourMap.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <limits>

#include "imagekit/Parallel.h"

namespace {

inline uint8_t Clamp(int32_t v) { return uint8_t(std::clamp(v, 0, 255)); }

}  // namespace

void PaletteSearch::SetPalette(const CxPaletteEntry* palette, uint32_t count, bool withCells) {
    count = std::min<uint32_t>(count, 256);
    // Both tables must be emptied even when no cells are wanted: Nearest takes a non-empty
    // m_cellStart as the sign to use the cells, and would otherwise answer from the previous
    // palette.
    m_cellCandidates.clear();
    m_cellStart.clear();
    if (withCells) BuildCells(palette, count);
    m_byGreen.clear();
    for (uint32_t i = 0; i < count; ++i)
        m_byGreen.push_back({palette[i].blue, palette[i].green, palette[i].red, uint8_t(i)});
    std::stable_sort(m_byGreen.begin(), m_byGreen.end(),
                     [](const Candidate& a, const Candidate& b) { return a.green < b.green; });
    uint32_t c = 0;
    // Each slot ends up as the number of entries whose green is below g. With greens 10, 10 and
    // 200, slots 0 to 10 hold 0, slots 11 to 200 hold 2 and slots 201 to 256 hold 3.
    for (uint32_t g = 0; g <= 256; ++g) {
        while (c < m_byGreen.size() && m_byGreen[c].green < int32_t(g)) ++c;
        m_greenStart[g] = c;
    }
}

// An entry can be nearest to a colour of a cell only when its least distance to the cell is no
// more than the smallest of all entries' greatest distances to it; equal distances stay in, so
// ties still go to the lowest index.
void PaletteSearch::BuildCells(const CxPaletteEntry* palette, uint32_t count) {
    constexpr int32_t kCell = 1 << kCellShift;
    // Per axis, cell and entry: the squared least and greatest distance along that axis.
    std::vector<int32_t> least(size_t(3) * kCellsPerAxis * count), most(least.size());
    for (uint32_t axis = 0; axis < 3; ++axis)
        for (uint32_t cell = 0; cell < kCellsPerAxis; ++cell)
            for (uint32_t e = 0; e < count; ++e) {
                const int32_t v = axis == 0 ? palette[e].blue : axis == 1 ? palette[e].green : palette[e].red;
                // For cell 1, which spans 16 to 31, a value of 40 lies 9 outside and 24 from the
                // far end, so least is 81 and most is 576. A value inside the cell has a least of
                // 0.
                const int32_t lo = int32_t(cell) * kCell, hi = lo + kCell - 1;
                const int32_t outside = v < lo ? lo - v : v > hi ? v - hi : 0;
                const int32_t far = std::max(v - lo, hi - v);
                const size_t at = (size_t(axis) * kCellsPerAxis + cell) * count + e;
                least[at] = outside * outside;
                most[at] = far * far;
            }
    // Slices of one blue cell each, on every thread, put together in order.
    struct Slice {
        std::vector<CellCandidate> candidates;
        std::vector<uint32_t> sizes;  // of each of its cells
    };
    // Each blue cell writes only to its own slice, so the threads need no lock and the joined
    // table does not depend on which of them finishes first.
    std::vector<Slice> slices(kCellsPerAxis);
    ChunkCounter counter(kCellsPerAxis, 1);
    RunOnThreads(counter.Threads(), [&]() {
        uint64_t begin = 0, end = 0;
        while (counter.Next(begin, end))
            for (uint32_t b = uint32_t(begin); b < end; ++b) {
                Slice& slice = slices[b];
                for (uint32_t g = 0; g < kCellsPerAxis; ++g)
                    for (uint32_t r = 0; r < kCellsPerAxis; ++r) {
                        const int32_t* leastB = &least[size_t(b) * count];
                        const int32_t* leastG = &least[(size_t(kCellsPerAxis) + g) * count];
                        const int32_t* leastR = &least[(size_t(2 * kCellsPerAxis) + r) * count];
                        const int32_t* mostB = &most[size_t(b) * count];
                        const int32_t* mostG = &most[(size_t(kCellsPerAxis) + g) * count];
                        const int32_t* mostR = &most[(size_t(2 * kCellsPerAxis) + r) * count];
                        // The entry that sets the bound is within it for every colour of the cell,
                        // so an entry whose least distance is larger loses everywhere in the cell.
                        // With at least one entry, no cell is left without candidates.
                        int32_t bound = std::numeric_limits<int32_t>::max();
                        for (uint32_t e = 0; e < count; ++e) bound = std::min(bound, mostB[e] + mostG[e] + mostR[e]);
                        const size_t first = slice.candidates.size();
                        for (uint32_t e = 0; e < count; ++e) {
                            const int32_t d = leastB[e] + leastG[e] + leastR[e];
                            if (d <= bound)
                                slice.candidates.push_back(
                                    {palette[e].blue, palette[e].green, palette[e].red, d, uint8_t(e)});
                        }
                        // Nearest stops at the first candidate whose least distance is too large,
                        // which is right only if these ascend within the cell.
                        std::stable_sort(slice.candidates.begin() + std::ptrdiff_t(first), slice.candidates.end(),
                                         [](const CellCandidate& x, const CellCandidate& y) { return x.least < y.least; });
                        slice.sizes.push_back(uint32_t(slice.candidates.size() - first));
                    }
            }
    });
    m_cellStart.reserve(size_t(kCellsPerAxis) * kCellsPerAxis * kCellsPerAxis + 1);
    for (const Slice& slice : slices) {
        // Sizes become offsets into the joined list, counted from what the earlier slices have
        // already added; this must be read before the insert below.
        uint32_t at = uint32_t(m_cellCandidates.size());
        for (uint32_t size : slice.sizes) {
            m_cellStart.push_back(at);
            at += size;
        }
        m_cellCandidates.insert(m_cellCandidates.end(), slice.candidates.begin(), slice.candidates.end());
    }
    // The closing offset lets Nearest read cell + 1 for the last cell too.
    m_cellStart.push_back(uint32_t(m_cellCandidates.size()));
}

// Each channel must be within 0 to 255, as it indexes the tables directly. With an empty palette
// both searches find nothing and return 0.
uint8_t PaletteSearch::Nearest(int32_t blue, int32_t green, int32_t red) const {
    if (!m_cellStart.empty()) {
        // The same order as in BuildCells: blue outermost, red innermost. Blue 40, green 200, red
        // 17 fall in cells 2, 12 and 1, giving (2 * 16 + 12) * 16 + 1 = 705.
        const uint32_t cell =
            ((uint32_t(blue) >> kCellShift) * kCellsPerAxis + (uint32_t(green) >> kCellShift)) * kCellsPerAxis +
            (uint32_t(red) >> kCellShift);
        int32_t best = std::numeric_limits<int32_t>::max();
        uint8_t bestIndex = 0;
        for (uint32_t i = m_cellStart[cell], end = m_cellStart[cell + 1]; i < end; ++i) {
            const CellCandidate& c = m_cellCandidates[i];
            // Strictly greater, because a candidate whose least distance equals the best may still
            // tie and have the lower index.
            if (c.least > best) break;  // no further candidate can come nearer
            const int32_t db = c.blue - blue, dg = c.green - green, dr = c.red - red;
            const int32_t dist = db * db + dg * dg + dr * dr;
            // Candidates do not come in index order, so the tie has to be settled here by
            // comparing indices.
            if (dist < best || (dist == best && c.index < bestIndex)) {
                best = dist;
                bestIndex = c.index;
            }
        }
        return bestIndex;
    }
    const int32_t n = int32_t(m_byGreen.size());
    int32_t best = std::numeric_limits<int32_t>::max();
    uint8_t bestIndex = 0;
    auto consider = [&](const Candidate& c) {
        const int32_t db = c.blue - blue, dg = c.green - green, dr = c.red - red;
        const int32_t dist = db * db + dg * dg + dr * dr;
        if (dist < best || (dist == best && c.index < bestIndex)) {
            best = dist;
            bestIndex = c.index;
        }
    };
    // Outwards from the candidates of this green: once the green difference alone is larger
    // than the best distance, nothing further that way can win (equal may still tie).
    int32_t up = int32_t(m_greenStart[green]), down = up - 1;
    // One step up and one down per turn, so that a close match on either side soon shortens both
    // walks. Setting up to n or down to -1 ends that direction.
    while (up < n || down >= 0) {
        if (up < n) {
            const int32_t dg = m_byGreen[size_t(up)].green - green;
            if (dg * dg > best) up = n;
            else consider(m_byGreen[size_t(up++)]);
        }
        if (down >= 0) {
            const int32_t dg = green - m_byGreen[size_t(down)].green;
            if (dg * dg > best) down = -1;
            else consider(m_byGreen[size_t(down--)]);
        }
    }
    return bestIndex;
}

namespace {

// Shared by all maps, so that two maps used on one thread do not take each other's answers. The
// first number given out is 1, which keeps a zeroed memo slot from passing for an answer.
std::atomic<uint32_t> g_generations{0};

// A thread's recent answers: generation << 32 | colour << 8 | index, direct-mapped by colour.
constexpr uint32_t kMemoBits = 16;
thread_local std::vector<uint64_t> t_memo;

}  // namespace

ExactColourMap::ExactColourMap() : m_generation(g_generations.fetch_add(1) + 1) {}

// The palette must have 256 readable entries whatever count is, since all are copied. The new
// generation makes every remembered answer stale without touching any thread's memo.
void ExactColourMap::SetPalette(const CxPaletteEntry* palette, uint32_t count, bool manyColours) {
    std::copy(palette, palette + 256, m_palette);
    m_count = std::min<uint32_t>(count, 256);
    m_search.SetPalette(palette, m_count, manyColours);
    m_generation = g_generations.fetch_add(1) + 1;
}

bool ExactColourMap::MapPicture(CxImage& picture, bool dither, StopPoll* stop, bool onThreads) const {
    if (picture.GetBpp() != 24 || !picture.IsValid() || m_count == 0) return false;
    const uint32_t width = picture.GetWidth(), height = picture.GetHeight();
    CxImage result;
    if (!result.Create(width, height, 8) || !result.IsValid()) return false;
    std::copy(m_palette, m_palette + 256, result.GetPalette());
    result.SetTransIndex(picture.GetTransIndex());
    result.SetJpegQuality(picture.GetJpegQuality());
    result.SetXDPI(picture.GetXDPI());
    result.SetYDPI(picture.GetYDPI());

    const uint64_t tag = uint64_t(m_generation) << 32;
    auto nearest = [&](uint8_t blue, uint8_t green, uint8_t red) {
        // Checked at each call because the lambda may run on a thread whose memo has not been made
        // yet.
        if (t_memo.size() != (size_t(1) << kMemoBits)) t_memo.assign(size_t(1) << kMemoBits, 0);
        const uint32_t colour = (uint32_t(red) << 16) | (uint32_t(green) << 8) | blue;
        uint64_t& entry = t_memo[(colour * 2654435761u) >> (32 - kMemoBits)];
        // Dropping the index byte leaves generation and colour to compare. Generation 5, colour
        // 0x102030 and index 7 are stored as 0x510203007, and both sides give 0x5102030. Colours
        // sharing a slot simply overwrite one another, which costs a new search but never a wrong
        // answer.
        if ((entry >> 8) != ((tag >> 8) | colour))
            entry = tag | (uint64_t(colour) << 8) | m_search.Nearest(blue, green, red);
        return uint8_t(entry);
    };
    if (!dither) {
        // About 262144 pixels a band: 262 rows at width 1000, and one row where the width exceeds
        // that number.
        const uint64_t bandRows = std::max<uint64_t>(1, (uint64_t(1) << 18) / width);
        ChunkCounter bands(height, bandRows);
        auto mapBands = [&]() {
            uint64_t begin = 0, end = 0;
            while (!StopAsked(stop) && bands.Next(begin, end))
                for (uint64_t y = begin; y < end; ++y) {
                    const uint8_t* src = picture.GetBits(uint32_t(y));
                    uint8_t* dst = result.GetBits(uint32_t(y));
                    for (uint32_t x = 0; x < width; ++x, src += 3) dst[x] = nearest(src[0], src[1], src[2]);
                }
        };
        if (onThreads) RunOnThreads(bands.Threads(), mapBands);
        else mapBands();
    } else {
        // Errors in sixteenths, for this row and the next, with a column of room on each side.
        std::vector<int32_t> here(size_t(width + 2) * 3, 0), next(size_t(width + 2) * 3, 0);
        for (uint32_t row = 0; row < height && !StopAsked(stop); ++row) {
            const uint32_t y = height - 1 - row;  // storage rows run bottom-up
            const uint8_t* src = picture.GetBits(y);
            uint8_t* dst = result.GetBits(y);
            // After the swap this buffer still holds the errors of a row already mapped, which
            // must not be added again.
            std::fill(next.begin(), next.end(), 0);
            for (uint32_t x = 0; x < width; ++x) {
                int32_t want[3];
                // Column x of the picture is x + 1 in the error rows, so the writes to the left of
                // the first pixel and to the right of the last land in the spare columns and are
                // dropped.
                for (int c = 0; c < 3; ++c) want[c] = Clamp(src[size_t(x) * 3 + c] + here[size_t(x + 1) * 3 + c] / 16);
                const uint8_t index = nearest(uint8_t(want[0]), uint8_t(want[1]), uint8_t(want[2]));
                dst[x] = index;
                const int32_t got[3] = {m_palette[index].blue, m_palette[index].green, m_palette[index].red};
                for (int c = 0; c < 3; ++c) {
                    // Measured from the clamped colour, so error that no channel value could
                    // express is not carried on. An error of 10 sends 70 to the right and 30, 50
                    // and 10 below, together 160 sixteenths.
                    const int32_t error = want[c] - got[c];
                    here[size_t(x + 2) * 3 + c] += error * 7;
                    next[size_t(x) * 3 + c] += error * 3;
                    next[size_t(x + 1) * 3 + c] += error * 5;
                    next[size_t(x + 2) * 3 + c] += error * 1;
                }
            }
            here.swap(next);
        }
    }
    // A stop leaves rows of the result unmapped, so it is discarded here, before picture has been
    // changed.
    if (stop && stop->Stopped()) return false;
    picture.Transfer(result);
    return true;
}
