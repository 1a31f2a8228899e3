// Resampling in two modes.
//
// Both are separable: every destination pixel is a weighted sum of source pixels whose
// weight is the product of a column weight and a row weight, so each axis gets a list of
// (source index, weight) taps per destination index and the picture is filtered row by row.
//
// Bicubic mode (the tiled map writer): xs = W / newWidth, ys = H / newHeight in single
// precision; destination pixel d covers the source interval [d * s, (d + 1) * s).
//  - both scales above 1: area average, each source pixel weighted by its overlap;
//  - one scale above 1: the area is cut along pixel squares and each piece contributes
//    the bicubic sample at its centre, weighted by its area;
//  - otherwise: bicubic sample (Keys, a = -0.5) at ((d + 0.5) * s - 0.5).
// Positions outside the picture repeat the edge pixel; channels are clamped and truncated.
//
// Bilinear mode (the preview pane): bilinear interpolation, except that a 24-bit picture
// shrinking in both directions is reduced by the plain mean of the source pixels under
// each target pixel; channels are rounded.
//
// Palette pictures keep their palette: each result maps to the nearest palette colour.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "imagekit/ByteRuns.h"
#include "imagekit/CxImage.h"
#include "imagekit/Parallel.h"

namespace {

struct Taps {
    // Taps of destination index d are [start[d], start[d + 1]).
    std::vector<size_t> start;
    std::vector<uint32_t> index;
    std::vector<double> weight;

    size_t MaxCount() const {
        size_t m = 0;
        for (size_t d = 0; d + 1 < start.size(); ++d) m = std::max(m, start[d + 1] - start[d]);
        return m;
    }
};

uint32_t Clamp(int64_t i, uint32_t length) {
    return uint32_t(std::clamp<int64_t>(i, 0, int64_t(length) - 1));
}

double Keys(double t) {
    constexpr double a = -0.5;
    t = std::fabs(t);
    if (t < 1) return (a + 2) * t * t * t - (a + 3) * t * t + 1;
    if (t < 2) return a * t * t * t - 5 * a * t * t + 8 * a * t - 4 * a;
    return 0;
}

// Accumulates weights over a window of source positions, then emits them with edge
// repetition, normalised so that they sum to 1 (the kernel and the piece areas sum to the
// interval's length, so this is the division by the area).
class TapBuilder {
public:
    explicit TapBuilder(uint32_t length) : m_length(length) {}

    void Begin(int64_t first, int64_t last) {
        m_first = first;
        m_acc.assign(size_t(last - first + 1), 0.0);
    }
    void Add(int64_t position, double w) {
        if (position >= m_first && position < m_first + int64_t(m_acc.size())) m_acc[size_t(position - m_first)] += w;
    }
    void AddBicubic(double p, double w) {
        const int64_t ip = int64_t(std::floor(p));
        const double t = p - double(ip);
        for (int i = -1; i <= 2; ++i) Add(ip + i, w * Keys(double(i) - t));
    }
    void End(Taps& taps) {
        double sum = 0;
        for (double w : m_acc) sum += w;
        if (sum == 0) sum = 1;
        for (size_t i = 0; i < m_acc.size(); ++i) {
            if (m_acc[i] == 0) continue;
            taps.index.push_back(Clamp(m_first + int64_t(i), m_length));
            taps.weight.push_back(m_acc[i] / sum);
        }
        taps.start.push_back(taps.index.size());
    }

private:
    uint32_t m_length;
    int64_t m_first = 0;
    std::vector<double> m_acc;
};

enum class AxisRule { BicubicPoint, AreaAverage, BicubicPieces, Bilinear, PlainMean };

Taps BuildTaps(AxisRule rule, uint32_t srcLength, uint32_t dstLength, float scale) {
    Taps taps;
    taps.start.reserve(size_t(dstLength) + 1);
    taps.start.push_back(0);
    TapBuilder builder(srcLength);
    for (uint32_t d = 0; d < dstLength; ++d) {
        switch (rule) {
            case AxisRule::BicubicPoint: {
                const double p = (double(d) + 0.5) * double(scale) - 0.5;
                const int64_t ip = int64_t(std::floor(p));
                builder.Begin(ip - 1, ip + 2);
                builder.AddBicubic(p, 1.0);
                break;
            }
            case AxisRule::AreaAverage:
            case AxisRule::BicubicPieces: {
                const double a = double(float(d) * scale);
                const double b = double(float(d + 1) * scale);
                const int64_t first = int64_t(std::floor(a)), last = int64_t(std::ceil(b)) - 1;
                builder.Begin(first - 2, last + 2);
                for (int64_t x = first; x <= last; ++x) {
                    const double lo = std::max(a, double(x)), hi = std::min(b, double(x + 1));
                    if (hi <= lo) continue;
                    if (rule == AxisRule::AreaAverage) builder.Add(x, hi - lo);
                    else builder.AddBicubic((lo + hi) / 2 - 0.5, hi - lo);
                }
                break;
            }
            case AxisRule::Bilinear: {
                double p = (double(d) + 0.5) * double(srcLength) / double(dstLength) - 0.5;
                p = std::clamp(p, 0.0, double(srcLength - 1));
                const int64_t ip = int64_t(std::floor(p));
                const double t = p - double(ip);
                builder.Begin(ip, ip + 1);
                builder.Add(ip, 1 - t);
                builder.Add(ip + 1, t);
                break;
            }
            case AxisRule::PlainMean: {
                // Integer bounds: every source pixel belongs to exactly one target pixel.
                const int64_t first = int64_t(uint64_t(d) * srcLength / dstLength);
                const int64_t end = int64_t((uint64_t(d) + 1) * srcLength / dstLength);
                builder.Begin(first, end - 1);
                for (int64_t x = first; x < end; ++x) builder.Add(x, 1.0);
                break;
            }
        }
        builder.End(taps);
    }
    return taps;
}

// Nearest palette index for exact colours, remembered so the palette is searched once per
// distinct colour rather than once per pixel.
class NearestCache {
public:
    // Palettes often repeat a colour (a chart's unused entries are all black); only the first
    // entry of each colour can win, since ties go to the lower index, so only those are searched.
    explicit NearestCache(const CxImage& image) : m_keys(kSlots, 0), m_values(kSlots, 0) {
        const CxPaletteEntry* palette = image.GetPalette();
        for (uint32_t i = 0; i < image.GetNumColors() && i < 256; ++i) {
            const CxPaletteEntry c = palette[i];
            const bool seen = std::any_of(m_distinct.begin(), m_distinct.end(), [&](const Entry& e) {
                return e.blue == c.blue && e.green == c.green && e.red == c.red;
            });
            if (!seen) m_distinct.push_back(Entry{c.blue, c.green, c.red, uint8_t(i)});
        }
    }

    uint8_t Find(uint8_t b, uint8_t g, uint8_t r) {
        const uint32_t key = (uint32_t(r) << 16) | (uint32_t(g) << 8) | b;
        const uint32_t slot = (key * 2654435761u) >> (32 - kBits);
        if (m_keys[slot] == key + 1) return m_values[slot];
        const uint8_t index = Search(b, g, r);
        m_keys[slot] = key + 1;
        m_values[slot] = index;
        return index;
    }

private:
    struct Entry {
        uint8_t blue, green, red, index;
    };

    // Smallest squared distance, lowest index on ties (the kit's nearest-colour rule).
    uint8_t Search(uint8_t b, uint8_t g, uint8_t r) const {
        uint8_t best = 0;
        int32_t bestDistance = INT32_MAX;
        for (const Entry& e : m_distinct) {
            const int32_t db = int32_t(e.blue) - b, dg = int32_t(e.green) - g, dr = int32_t(e.red) - r;
            const int32_t d = db * db + dg * dg + dr * dr;
            if (d < bestDistance) {
                bestDistance = d;
                best = e.index;
                if (d == 0) break;
            }
        }
        return best;
    }

    static constexpr uint32_t kBits = 16;
    static constexpr size_t kSlots = size_t(1) << kBits;
    std::vector<Entry> m_distinct;
    std::vector<uint32_t> m_keys;  // colour + 1; 0 = empty
    std::vector<uint8_t> m_values;
};

// Source rows filtered across: each becomes newWidth blue, green, red sums. A few are kept,
// since neighbouring output rows share the source rows at their borders.
class AcrossRows {
public:
    AcrossRows(const CxImage& src, const Taps& across, uint32_t newWidth, size_t slots)
        : m_src(src), m_across(across), m_newWidth(newWidth), m_indexed(src.GetBpp() <= 8),
          m_rows(slots, std::vector<double>(size_t(newWidth) * 3)), m_tags(slots, UINT32_MAX) {
        if (!m_indexed) return;
        // Palette colours as the doubles the sums are made of.
        const CxPaletteEntry* palette = src.GetPalette();
        m_colours.assign(size_t(256) * 3, 0.0);
        for (uint32_t i = 0; i < src.GetNumColors(); ++i) {
            m_colours[3 * i] = palette[i].blue;
            m_colours[3 * i + 1] = palette[i].green;
            m_colours[3 * i + 2] = palette[i].red;
        }
        if (src.GetBpp() < 8) m_indices.resize(src.GetWidth());
        // Each target pixel's span of source columns, and the sums of the last colour that
        // covered the whole span alone.
        m_lo.resize(newWidth);
        m_hi.resize(newWidth);
        for (uint32_t dx = 0; dx < newWidth; ++dx) {
            const auto first = across.index.begin() + ptrdiff_t(across.start[dx]);
            const auto last = across.index.begin() + ptrdiff_t(across.start[dx + 1]);
            if (first == last) {
                m_lo[dx] = 1;  // no taps: never a plain span
                m_hi[dx] = 0;
                continue;
            }
            const auto [lo, hi] = std::minmax_element(first, last);
            m_lo[dx] = *lo;
            m_hi[dx] = *hi;
        }
        m_plainIndex.assign(newWidth, -1);
        m_plainSums.resize(size_t(newWidth) * 3);
    }

    // Picture row y, counted from the top.
    const double* Row(uint32_t y) {
        const size_t slot = y % m_rows.size();
        double* out = m_rows[slot].data();
        if (m_tags[slot] == y) return out;
        m_tags[slot] = y;
        const uint32_t storage = m_src.GetHeight() - 1 - y;
        const uint8_t* bits = m_src.GetBits(storage);
        if (!m_indexed) {
            FilterTrueColour(bits, out);
        } else if (m_src.GetBpp() == 8) {
            FilterIndexed(bits, out);
        } else {
            for (uint32_t x = 0; x < m_src.GetWidth(); ++x) m_indices[x] = m_src.GetPixelIndex(x, storage);
            FilterIndexed(m_indices.data(), out);
        }
        return out;
    }

private:
    // First column at or after `from` whose index differs from the one at `from`, or width.
    static uint32_t RunEnd(const uint8_t* indices, uint32_t from, uint32_t width) {
        return from + 1 + uint32_t(LeadingRun(indices + from + 1, width - from - 1, indices[from]));
    }

    void FilterTrueColour(const uint8_t* bits, double* out) const {
        const Taps& across = m_across;
        for (uint32_t dx = 0; dx < m_newWidth; ++dx) {
            double b = 0, g = 0, r = 0;
            for (size_t j = across.start[dx]; j < across.start[dx + 1]; ++j) {
                const uint8_t* p = bits + size_t(across.index[j]) * 3;
                const double w = across.weight[j];
                b += w * double(p[0]);
                g += w * double(p[1]);
                r += w * double(p[2]);
            }
            out[size_t(dx) * 3] = b;
            out[size_t(dx) * 3 + 1] = g;
            out[size_t(dx) * 3 + 2] = r;
        }
    }

    // Charts are mostly plain areas: when one colour covers a target pixel's whole span, its
    // sums are those computed the last time that colour did, so they are taken from there.
    void FilterIndexed(const uint8_t* indices, double* out) {
        const Taps& across = m_across;
        const double* colours = m_colours.data();
        const uint32_t width = m_src.GetWidth();
        uint32_t runBegin = 0, runEnd = 0;  // [runBegin, runEnd) holds one index
        for (uint32_t dx = 0; dx < m_newWidth; ++dx) {
            double* o = out + size_t(dx) * 3;
            double* plain = &m_plainSums[size_t(dx) * 3];
            const uint32_t lo = m_lo[dx], hi = m_hi[dx];
            int32_t plainIndex = -1;
            if (lo <= hi) {
                // Spans move right with dx, so the run found for one usually serves the next.
                if (lo < runBegin || lo >= runEnd) {
                    runBegin = lo;
                    runEnd = RunEnd(indices, lo, width);
                }
                if (hi < runEnd) plainIndex = indices[lo];
            }
            if (plainIndex >= 0 && plainIndex == m_plainIndex[dx]) {
                o[0] = plain[0];
                o[1] = plain[1];
                o[2] = plain[2];
                continue;
            }
            double b = 0, g = 0, r = 0;
            for (size_t j = across.start[dx]; j < across.start[dx + 1]; ++j) {
                const double* p = colours + size_t(indices[across.index[j]]) * 3;
                const double w = across.weight[j];
                b += w * p[0];
                g += w * p[1];
                r += w * p[2];
            }
            o[0] = b;
            o[1] = g;
            o[2] = r;
            if (plainIndex >= 0) {
                m_plainIndex[dx] = plainIndex;
                plain[0] = b;
                plain[1] = g;
                plain[2] = r;
            }
        }
    }

    const CxImage& m_src;
    const Taps& m_across;
    uint32_t m_newWidth;
    bool m_indexed;
    std::vector<std::vector<double>> m_rows;
    std::vector<uint32_t> m_tags;
    std::vector<double> m_colours;    // palette sources: 256 x blue, green, red
    std::vector<uint8_t> m_indices;   // 1- and 4-bit sources: one row's indices
    std::vector<uint32_t> m_lo, m_hi;  // per target pixel: lowest and highest source column
    std::vector<int32_t> m_plainIndex;
    std::vector<double> m_plainSums;
};

// Output rows per piece of work: about a million source and target pixels each, and enough
// pieces for every thread to get several.
uint64_t BandRows(const CxImage& src, const Taps& down, uint32_t newWidth, uint32_t newHeight) {
    const double rowsPerOutput = double(down.index.size()) / double(newHeight);
    const double cost = rowsPerOutput * double(src.GetWidth()) + double(newWidth);
    const uint64_t byCost = std::max<uint64_t>(1, uint64_t(double(1 << 20) / std::max(cost, 1.0)));
    const uint64_t byThreads = std::max<uint64_t>(1, newHeight / (uint64_t(GetThreadCount()) * 4));
    return std::min(byCost, byThreads);
}

bool Filter(const CxImage& src, CxImage& dst, const Taps& across, const Taps& down, bool roundNearest) {
    const uint32_t newWidth = dst.GetWidth(), newHeight = dst.GetHeight();
    const double bias = roundNearest ? 0.5 : 1e-6;  // keeps exact results from truncating one short
    // Rows are used once each within an output row; the ring only has to carry the few
    // that the next output row shares, not a whole reduction window.
    const size_t slots = std::min<size_t>(down.MaxCount() + 2, 8);
    const size_t sums = size_t(newWidth) * 3;
    const bool palette = dst.GetBpp() <= 8;
    // Bands of output rows go to the threads. Each thread has its own ring and nearest-colour
    // memory, whose contents never change a result, so any number of threads gives the same.
    ChunkCounter bands(newHeight, BandRows(src, down, newWidth, newHeight));
    RunOnThreads(bands.Threads(), [&]() {
        AcrossRows rows(src, across, newWidth, slots);
        NearestCache nearest(dst);
        std::vector<double> sum(sums);
        uint64_t begin = 0, end = 0;
        while (bands.Next(begin, end)) {
            for (uint32_t dy = uint32_t(begin); dy < uint32_t(end); ++dy) {
                // The first row's products start the sums: the same values as adding them to
                // zero, but for the sign of a zero, which the bias added below removes.
                if (down.start[dy] == down.start[dy + 1]) std::fill(sum.begin(), sum.end(), 0.0);
                for (size_t k = down.start[dy]; k < down.start[dy + 1]; ++k) {
                    const double* row = rows.Row(down.index[k]);
                    const double wy = down.weight[k];
                    if (k == down.start[dy]) {
                        for (size_t i = 0; i < sums; ++i) sum[i] = wy * row[i];
                    } else {
                        for (size_t i = 0; i < sums; ++i) sum[i] += wy * row[i];
                    }
                }
                const uint32_t storage = newHeight - 1 - dy;
                uint8_t* out = dst.GetBits(storage);
                for (uint32_t dx = 0; dx < newWidth; ++dx) {
                    uint8_t c[3];
                    for (int i = 0; i < 3; ++i)
                        c[i] = uint8_t(std::clamp(sum[size_t(dx) * 3 + i] + bias, 0.0, 255.0));
                    if (!palette) {
                        std::memcpy(out + size_t(dx) * 3, c, 3);
                    } else if (dst.GetBpp() == 8) {
                        out[dx] = nearest.Find(c[0], c[1], c[2]);
                    } else {
                        dst.SetPixelIndex(dx, storage, nearest.Find(c[0], c[1], c[2]));
                    }
                }
            }
        }
    });
    return true;
}

}  // namespace

Status CxImage::Resample(int64_t newWidth, int64_t newHeight, int mode, CxImage* out, bool toTrueColour) {
    if (!IsValid()) return Status(Reason::NoPicture);
    if (newWidth < 1 || newHeight < 1 || newWidth > int64_t(UINT32_MAX) || newHeight > int64_t(UINT32_MAX) ||
        (mode != ResampleBilinear && mode != ResampleBicubic))
        return Status(Reason::BadSettings);
    if (out == this) out = nullptr;
    const uint32_t resultBpp = toTrueColour ? 24 : m_bpp;
    if (uint32_t(newWidth) == m_width && uint32_t(newHeight) == m_height) {
        if (out) out->Copy(*this);
        return resultBpp == m_bpp || (out ? out : this)->IncreaseBpp(resultBpp) ? Status() : Status(Reason::NoMemory);
    }
    const uint32_t w = uint32_t(newWidth), h = uint32_t(newHeight);
    try {
        CxImage result;
        if (Status made = result.Create(w, h, resultBpp); !made) return made;
        if (resultBpp == m_bpp) {
            result.m_palette = m_palette;
            result.m_transIndex = m_transIndex;
        }
        result.m_jpegQuality = m_jpegQuality;
        result.m_xdpi = m_xdpi;
        result.m_ydpi = m_ydpi;

        AxisRule ruleX, ruleY;
        float xs = 0, ys = 0;
        bool roundNearest = false;
        if (mode == ResampleBicubic) {
            xs = float(m_width) / float(w);
            ys = float(m_height) / float(h);
            if (xs > 1 && ys > 1) ruleX = ruleY = AxisRule::AreaAverage;
            else if (xs > 1 || ys > 1) ruleX = ruleY = AxisRule::BicubicPieces;
            else ruleX = ruleY = AxisRule::BicubicPoint;
        } else {
            roundNearest = true;
            if (m_bpp == 24 && w < m_width && h < m_height) ruleX = ruleY = AxisRule::PlainMean;
            else ruleX = ruleY = AxisRule::Bilinear;
        }
        const Taps across = BuildTaps(ruleX, m_width, w, xs);
        const Taps down = BuildTaps(ruleY, m_height, h, ys);
        if (!Filter(*this, result, across, down, roundNearest)) return Status(Reason::NoMemory);
        if (out) out->Transfer(result);
        else Transfer(result);
        return Status();
    } catch (const std::bad_alloc&) {
        return Status(Reason::NoMemory);
    }
}
