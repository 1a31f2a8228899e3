/*
 * Learns a palette for a 24-bit picture by letting a row of neurons compete for sampled pixels,
 * and can then map the picture onto it. Both public entry points go through Prepare, which checks
 * the arguments, learns the free entries and puts the fixed colours behind them. Learning holds
 * channels at 16 times their value, so UnbiasNetwork has to scale them back before a palette is
 * read out. QuantizeImage copies the palette before BuildGreenIndex sorts the neurons by green;
 * after that only a neuron's index field tells its palette entry. The mapping threads then share
 * the sorted neurons without changing them.
 */
#include "colour/NeuQuant.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <new>
#include <utility>

#include "imagekit/Parallel.h"

namespace {

constexpr int32_t kColourShift = 4;          // channels carry four fraction bits while learning
constexpr int32_t kBiasUnit = 65536;         // bias and frequency in 1/65536
constexpr int32_t kBetaShift = 10;           // frequency loses frequency/1024 per contest
constexpr int32_t kWinnerFreqBonus = 64;
constexpr int32_t kWinnerBiasPenalty = 65536;
constexpr int32_t kBiasDistShift = 12;       // bias units down to colour units
constexpr int32_t kInitAlpha = 1024;
constexpr int32_t kNeighbourDivisor = 262144;
constexpr int32_t kRadiusShift = 6;
constexpr int32_t kRadiusDecrement = 30;
constexpr int64_t kSamplesBetweenPolls = 4095;  // a mask: the stop is polled every 4096 samples
constexpr int32_t kCycles = 100;
constexpr int32_t kSearchBound = 1000;

// A negative count yields an empty array, so a bad neuron count gets through the constructor and
// is refused later by Prepare. The elements start uninitialised.
template <typename T>
std::unique_ptr<T[]> Allocate(int64_t count) {
    if (count < 0) count = 0;
    std::unique_ptr<T[]> array(new (std::nothrow) T[size_t(count)]);
    if (!array) throw NotEnoughMemoryError();
    return array;
}

inline int32_t Abs(int32_t v) { return v < 0 ? -v : v; }

}  // namespace

CNeuQuant::CNeuQuant(int32_t neuronCount) : m_neuronCount(neuronCount), m_netSize(neuronCount) {
    m_maxNetPos = neuronCount > 0 ? neuronCount - 1 : -1;
    // An eighth of the neurons, at least 1: 256 neurons give 32, and the radius, held in 1/64
    // steps, starts at 2048.
    m_initRad = neuronCount >= 8 ? neuronCount >> 3 : 1;
    // Only counts up to kMaxNeurons are ever used for learning; keep the product defined.
    m_initRadius = m_initRad <= std::numeric_limits<int32_t>::max() / 64 ? m_initRad * 64 : 0;
    // unique_ptr members free whatever was obtained when a later allocation throws.
    m_network = Allocate<Neuron>(neuronCount);
    m_bias = Allocate<int32_t>(neuronCount);
    m_frequency = Allocate<int32_t>(neuronCount);
    // Learning starts at radius m_initRad and only shrinks, so this length covers every table
    // ComputeRadiusPower writes.
    m_radiusPower = Allocate<int32_t>(m_initRad);
    m_dist = Allocate<int32_t>(neuronCount);
    m_biasDist = Allocate<int32_t>(neuronCount);
}

CNeuQuant::~CNeuQuant() = default;

bool CNeuQuant::Prepare(CxImage* image, int32_t fixedCount, const CxPaletteEntry* fixedColours,
                        int32_t sampleFactor) {
    if (!image || image->GetBpp() != 24 || !image->IsValid()) return false;
    const int32_t n = m_neuronCount;
    // At 23175 neurons the first radius is 2896, and 2896 * 2896 * 256 = 2147024896 still fits 32
    // bits; a radius of 2897 would overflow in ComputeRadiusPower.
    if (n < 1 || n > kMaxNeurons) return false;
    if (fixedCount < 0 || fixedCount > n) return false;
    if (fixedCount > 0 && !fixedColours) return false;

    m_image = image;
    // Positions in the picture's bytes are 64-bit: a picture of more than 715 million pixels
    // passes the 32-bit range. Below that the results are those of 32-bit arithmetic.
    m_width = int64_t(image->GetWidth());
    m_height = int64_t(image->GetHeight());
    m_rowBytes = m_width * 3;

    // Too coarse a factor for the picture falls back to sampling at full density: with 5000
    // pixels, a factor of 50 or more becomes 1.
    if (sampleFactor >= m_width * m_height / 100) sampleFactor = 1;
    // Factors below 1 would divide by zero while learning a large picture.
    if (sampleFactor < 1) return false;

    const int32_t learned = n - fixedCount;
    if (learned > 0) {
        // The contest and the neighbour moves run up to m_netSize, so narrowing it keeps learning
        // away from the slots reserved for fixed colours.
        m_netSize = learned;
        InitNetwork();
        Learn(sampleFactor);
        // Learn returns early without a result when stopped, so the half-trained network has to be
        // rejected here.
        if (Stopped()) return false;
        UnbiasNetwork();
        m_netSize = n;
    }
    // Fixed colours are already 8-bit values and skip the unbiasing. With 256 neurons and 2 fixed
    // colours they become entries 254 and 255.
    for (int32_t i = 0; i < fixedCount; ++i) {
        Neuron& neuron = m_network[learned + i];
        neuron.blue = fixedColours[i].blue;
        neuron.green = fixedColours[i].green;
        neuron.red = fixedColours[i].red;
        neuron.index = learned + i;
    }
    return true;
}

bool CNeuQuant::LearnPalette(CxImage* image, int32_t fixedCount, const CxPaletteEntry* fixedColours,
                             int32_t sampleFactor, CxPaletteEntry* paletteOut) {
    if (!paletteOut) return false;
    if (!Prepare(image, fixedCount, fixedColours, sampleFactor)) return false;
    // Prepare has finished reading fixedColours by now, which is what lets paletteOut be the same
    // array.
    for (int32_t i = 0; i < m_neuronCount; ++i) {
        paletteOut[i].blue = uint8_t(m_network[i].blue);
        paletteOut[i].green = uint8_t(m_network[i].green);
        paletteOut[i].red = uint8_t(m_network[i].red);
    }
    return true;
}

bool CNeuQuant::QuantizeImage(CxImage* image, int32_t fixedCount, const CxPaletteEntry* fixedColours,
                              int32_t sampleFactor, CxImage* destination) {
    // An 8-bit result names at most 256 entries.
    if (m_neuronCount > 256) return false;
    if (!Prepare(image, fixedCount, fixedColours, sampleFactor)) return false;

    // Everything is built in a separate picture and handed over at the very end, so a failure or a
    // stop leaves the source untouched.
    CxImage result;
    if (!result.Create(uint32_t(m_width), uint32_t(m_height), 8) || !result.IsValid()) return false;
    CxPaletteEntry* palette = result.GetPalette();
    for (int32_t i = 0; i < m_neuronCount; ++i) {
        palette[i].blue = uint8_t(m_network[i].blue);
        palette[i].green = uint8_t(m_network[i].green);
        palette[i].red = uint8_t(m_network[i].red);
    }

    BuildGreenIndex();
    // The lookup is pure once the index is built, so bands of rows are mapped on several
    // threads, each remembering its recent answers: a small direct-mapped table keyed by the
    // whole colour (an entry is colour << 8 | index).
    constexpr uint32_t kMemoBits = 16;
    constexpr uint32_t kEmpty = 0xFFFFFFFFu;  // colour 0xFFFFFF with index 255 just never hits
    // About 262144 pixels per band: a width of 1000 gives 262 rows. Wider pictures than 262144
    // would give 0, hence the minimum of 1.
    const uint64_t bandRows = std::max<uint64_t>(1, (uint64_t(1) << 18) / uint64_t(m_width));
    ChunkCounter bands(uint64_t(m_height), bandRows);
    RunOnThreads(bands.Threads(), [&]() {
        // The memo only saves time. A thread that cannot allocate one looks up every pixel
        // directly and gets the same indices.
        std::unique_ptr<uint32_t[]> memo(new (std::nothrow) uint32_t[size_t(1) << kMemoBits]);
        if (memo) std::fill_n(memo.get(), size_t(1) << kMemoBits, kEmpty);
        uint64_t begin = 0, end = 0;
        // A stop is noticed between bands, leaving rows unwritten; the check after the threads
        // finish discards that result.
        while (!StopAsked(m_stop) && bands.Next(begin, end)) {
            for (uint64_t y = begin; y < end; ++y) {
                const uint8_t* src = image->GetBits(uint32_t(y));
                uint8_t* dst = result.GetBits(uint32_t(y));
                for (int64_t x = 0; x < m_width; ++x, src += 3) {
                    if (!memo) {
                        dst[x] = uint8_t(LookupColour(src[0], src[1], src[2]));
                        continue;
                    }
                    const uint32_t colour = uint32_t(src[0]) | (uint32_t(src[1]) << 8) | (uint32_t(src[2]) << 16);
                    // The multiplication mixes the colour into the high bits, and the top 16
                    // choose one of 65536 slots. Colours that share a slot overwrite each other,
                    // which costs a repeated lookup but never a wrong index, as the stored colour
                    // is compared first.
                    uint32_t& entry = memo[(colour * 2654435761u) >> (32 - kMemoBits)];
                    if ((entry >> 8) != colour || entry == kEmpty)
                        entry = (colour << 8) | uint32_t(LookupColour(src[0], src[1], src[2]));
                    // The low byte of the entry is the palette index; the limit of 256 neurons
                    // makes it fit.
                    dst[x] = uint8_t(entry);
                }
            }
        }
    });
    if (Stopped()) return false;

    (destination ? destination : image)->Transfer(result);
    return true;
}

void CNeuQuant::InitNetwork() {
    const int32_t n = m_netSize;
    for (int32_t i = 0; i < n; ++i) {
        // Neurons start as an even grey ramp: with 256 of them, neuron i gets 16 * i, which is
        // grey level i with four fraction bits.
        const int32_t v = (i << (kColourShift + 8)) / n;
        m_network[i] = Neuron{v, v, v, 0};
        m_frequency[i] = kBiasUnit / n;
        m_bias[i] = 0;
    }
}

void CNeuQuant::ComputeRadiusPower(int32_t rad, int32_t alpha) {
    const int32_t radSquared = rad * rad;
    // The pull falls off as a parabola with distance j from the winner. For rad 4 and alpha 1024
    // the entries are 262144, 245760, 196608 and 114688. With rad 0 the loop does not run, so
    // nothing is divided by zero.
    for (int32_t j = 0; j < rad; ++j) m_radiusPower[j] = alpha * (((radSquared - j * j) * 256) / radSquared);
}

// Positions count bytes as if rows were packed without padding, and GetBits supplies the real row
// start. At width 100, position 1497 is row 4, byte 297.
const uint8_t* CNeuQuant::SamplePixel(int64_t pos) const {
    const int64_t row = pos / m_rowBytes;
    const int64_t column = pos % m_rowBytes;
    return m_image->GetBits(uint32_t(row)) + column;
}

void CNeuQuant::Learn(int32_t sampleFactor) {
    const int64_t lengthCount = m_width * m_height * 3;
    const int64_t samplePixels = lengthCount / (3 * int64_t(sampleFactor));
    int64_t delta = samplePixels / kCycles;
    // Fewer than 100 samples would make delta 0 and the modulo below divide by zero.
    if (delta == 0) delta = 1;
    // Larger factors mean fewer samples, so alpha decays a little more slowly: the divisor is 30
    // at factor 1 and 33 at factor 10.
    const int32_t alphaDec = 30 + (sampleFactor - 1) / 3;
    int32_t alpha = kInitAlpha;
    int32_t radius = m_initRadius;

    int32_t rad = radius >> kRadiusShift;
    // A radius of 1 reaches no neighbour, so it is treated as 0 and the neighbour pass is skipped.
    if (rad <= 1) rad = 0;
    ComputeRadiusPower(rad, alpha);

    // Three times a prime that does not divide the length, so steps land on pixel starts.
    int32_t step;
    // A step whose prime does not divide the pixel count visits every pixel once before repeating,
    // while scattering consecutive samples over the picture.
    if (lengthCount % 499 != 0)
        step = 3 * 499;
    else if (lengthCount % 491 != 0)
        step = 3 * 491;
    else if (lengthCount % 487 != 0)
        step = 3 * 487;
    else
        step = 3 * 503;

    int64_t pos = 0;
    for (int64_t i = 1; i <= samplePixels; ++i) {
        if ((i & kSamplesBetweenPolls) == 0 && StopAsked(m_stop)) return;
        if (m_sampleLog) m_sampleLog->push_back(pos);
        const uint8_t* p = SamplePixel(pos);
        const int32_t b = p[0] << kColourShift;
        const int32_t g = p[1] << kColourShift;
        const int32_t r = p[2] << kColourShift;

        const int32_t winner = FindWinner(b, g, r);
        MoveWinner(alpha, winner, b, g, r);
        if (rad != 0) MoveNeighbours(rad, winner, b, g, r);

        // The remainder equals subtracting lengthCount until below it.
        pos += step;
        if (pos >= lengthCount) pos %= lengthCount;

        // Roughly 100 times per run the network cools. In the first round with factor 1 and 256
        // neurons, alpha goes from 1024 to 990 and radius from 2048 to 1980, so rad drops from 32
        // to 30. The table depends on both and must be rebuilt after them.
        if (i % delta == 0) {
            alpha -= alpha / alphaDec;
            radius -= radius / kRadiusDecrement;
            rad = radius >> kRadiusShift;
            if (rad <= 1) rad = 0;
            ComputeRadiusPower(rad, alpha);
        }
    }
}

// (Not under ThreadSanitizer: the clone's resolver runs before its runtime is ready.)
#if defined(__GNUC__) && defined(__x86_64__) && !defined(__clang__) && defined(__ELF__) && !defined(__SANITIZE_THREAD__)
// Wider vectors where the processor has them; same integer results either way.
__attribute__((target_clones("avx2", "default")))
#endif
int32_t CNeuQuant::FindWinner(int32_t b, int32_t g, int32_t r) {
    // Two winners come out of one contest: the neuron nearest by plain distance is charged for
    // winning, while the one nearest after bias is returned to be moved.
    const int32_t n = m_netSize;
    const Neuron* __restrict net = m_network.get();
    int32_t* __restrict bias = m_bias.get();
    int32_t* __restrict freq = m_frequency.get();
    int32_t* __restrict dist = m_dist.get();
    int32_t* __restrict biasDist = m_biasDist.get();

    // Distances first, in branch-free passes the compiler can vectorise; then the first
    // position of each minimum, which is what a strict-less walk in order would keep.
    for (int32_t i = 0; i < n; ++i) {
        const int32_t d = Abs(net[i].blue - b) + Abs(net[i].green - g) + Abs(net[i].red - r);
        dist[i] = d;
        // A positive bias makes a neuron look closer, so those that rarely win get a chance. A
        // bias of 65536 counts as 16, one full 8-bit level.
        biasDist[i] = d - (bias[i] >> kBiasDistShift);
    }
    int32_t bestDist = std::numeric_limits<int32_t>::max();
    int32_t bestBiasDist = bestDist;
    for (int32_t i = 0; i < n; ++i) {
        bestDist = std::min(bestDist, dist[i]);
        bestBiasDist = std::min(bestBiasDist, biasDist[i]);
    }
    int32_t bestPos = 0;
    while (dist[bestPos] != bestDist) ++bestPos;
    int32_t bestBiasPos = 0;
    while (biasDist[bestBiasPos] != bestBiasDist) ++bestBiasPos;

    // The distances above read the bias from before this contest.
    for (int32_t i = 0; i < n; ++i) {
        // What a neuron loses in frequency it gains in bias, times 1024: a frequency of 2048 drops
        // by 2 and the bias rises by 2048. Below 1024 the shift gives 0 and neither changes.
        const int32_t betaFreq = freq[i] >> kBetaShift;
        freq[i] -= betaFreq;
        bias[i] += betaFreq << kBetaShift;
    }
    freq[bestPos] += kWinnerFreqBonus;
    bias[bestPos] -= kWinnerBiasPenalty;
    return bestBiasPos;
}

// Moves the neuron alpha/1024 of the way to the sample: at 1024 it takes the sample's colour, at
// 512 a channel of 2000 facing 1000 becomes 1500.
void CNeuQuant::MoveWinner(int32_t alpha, int32_t i, int32_t b, int32_t g, int32_t r) {
    Neuron& neuron = m_network[i];
    neuron.blue -= (alpha * (neuron.blue - b)) / kInitAlpha;
    neuron.green -= (alpha * (neuron.green - g)) / kInitAlpha;
    neuron.red -= (alpha * (neuron.red - r)) / kInitAlpha;
}

void CNeuQuant::MoveNeighbours(int32_t rad, int32_t i, int32_t b, int32_t g, int32_t r) {
    // Both bounds are exclusive, so clamping to -1 and m_netSize keeps the walk inside the learned
    // neurons.
    int32_t lo = i - rad;
    if (lo < -1) lo = -1;
    int32_t hi = i + rad;
    if (hi > m_netSize) hi = m_netSize;

    int32_t j = i + 1;
    int32_t k = i - 1;
    // Table entry 0 belongs to the winner, which MoveWinner has already moved.
    int32_t d = 1;
    // Walks outwards on both sides at equal distance; one side may end first. For i = 1 and rad =
    // 4 in a large network, neurons 2, 3 and 4 move on the right but only 0 on the left.
    while (j < hi || k > lo) {
        const int32_t a = m_radiusPower[d++];
        if (j < hi) {
            Neuron& neuron = m_network[j++];
            neuron.blue -= (a * (neuron.blue - b)) / kNeighbourDivisor;
            neuron.green -= (a * (neuron.green - g)) / kNeighbourDivisor;
            neuron.red -= (a * (neuron.red - r)) / kNeighbourDivisor;
        }
        if (k > lo) {
            Neuron& neuron = m_network[k--];
            neuron.blue -= (a * (neuron.blue - b)) / kNeighbourDivisor;
            neuron.green -= (a * (neuron.green - g)) / kNeighbourDivisor;
            neuron.red -= (a * (neuron.red - r)) / kNeighbourDivisor;
        }
    }
}

void CNeuQuant::UnbiasNetwork() {
    auto unbias = [](int32_t v) {
        // Adding 8 rounds to the nearest level. The cap is needed because rounding can reach 256:
        // the last of 1000 neurons starts at 4091, and (4091 + 8) >> 4 is 256.
        v = (v + (1 << (kColourShift - 1))) >> kColourShift;
        return v > 255 ? 255 : v;
    };
    for (int32_t i = 0; i < m_netSize; ++i) {
        Neuron& neuron = m_network[i];
        neuron.blue = unbias(neuron.blue);
        neuron.green = unbias(neuron.green);
        neuron.red = unbias(neuron.red);
        neuron.index = i;
    }
}

// Selection-sorts the neurons by green and records for each green value where LookupColour should
// start. Greens must lie in 0 to 255, as they index the table. For sorted greens 10, 10, 20,
// values 0 to 9 start at 0, value 10 at 1, and 11 to 255 at 2.
void CNeuQuant::BuildGreenIndex() {
    const int32_t n = m_neuronCount;
    Neuron* net = m_network.get();
    int32_t previous = 0;
    int32_t startPos = 0;
    for (int32_t i = 0; i < n; ++i) {
        int32_t s = i;
        int32_t smallest = net[i].green;
        for (int32_t j = i + 1; j < n; ++j) {
            if (net[j].green < smallest) {
                smallest = net[j].green;
                s = j;
            }
        }
        if (s != i) std::swap(net[i], net[s]);
        const int32_t v = smallest;
        if (v != previous) {
            // A green that occurs starts in the middle of its run of equal neurons; the absent
            // greens after it start at the next higher neuron.
            m_greenIndex[previous] = (startPos + i) >> 1;
            for (int32_t j = previous + 1; j < v; ++j) m_greenIndex[j] = i;
            previous = v;
            startPos = i;
        }
    }
    m_greenIndex[previous] = (startPos + m_maxNetPos) >> 1;
    for (int32_t j = previous + 1; j < 256; ++j) m_greenIndex[j] = m_maxNetPos;
}

int32_t CNeuQuant::LookupColour(int32_t b, int32_t g, int32_t r) const {
    const int32_t n = m_neuronCount;
    const Neuron* net = m_network.get();
    int32_t best = -1;
    // Above the largest possible distance, 3 * 255 = 765, so the first neuron examined is always
    // accepted and best never stays -1.
    int32_t bestDist = kSearchBound;
    int32_t i = m_greenIndex[g];
    int32_t j = i - 1;
    while (i < n || j >= 0) {
        if (i < n) {
            const Neuron& p = net[i];
            int32_t dist = p.green - g;
            // Neurons are sorted by green, so once the green difference alone reaches the best
            // distance, nothing further up can win and this side ends.
            if (dist >= bestDist) {
                i = n;
            } else {
                ++i;
                // For a green above the highest in the palette the walk starts at the last neuron
                // with a negative difference, hence the absolute value.
                dist = Abs(dist) + Abs(p.blue - b);
                if (dist < bestDist) {
                    dist += Abs(p.red - r);
                    if (dist < bestDist) {
                        bestDist = dist;
                        best = p.index;
                    }
                }
            }
        }
        if (j >= 0) {
            const Neuron& p = net[j];
            // The same search downwards, where green only decreases. Alternating the two sides
            // tightens bestDist early and lets both end sooner.
            int32_t dist = g - p.green;
            if (dist >= bestDist) {
                j = -1;
            } else {
                --j;
                dist = Abs(dist) + Abs(p.blue - b);
                if (dist < bestDist) {
                    dist += Abs(p.red - r);
                    if (dist < bestDist) {
                        bestDist = dist;
                        best = p.index;
                    }
                }
            }
        }
    }
    return best;
}
