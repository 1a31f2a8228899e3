// Neural-net colour quantizer: learns a palette of at most 256 colours for a 24-bit
// picture, optionally mapping the picture onto it. Signed 32-bit integer arithmetic.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "imagekit/CxImage.h"
#include "imagekit/StopPoll.h"

// The quantizer's one exception: its arrays could not be allocated.
class NotEnoughMemoryError : public std::runtime_error {
public:
    NotEnoughMemoryError() : std::runtime_error("Not enough memory") {}
};

class CNeuQuant {
public:
    // Throws NotEnoughMemoryError when the arrays cannot be allocated.
    explicit CNeuQuant(int32_t neuronCount);
    ~CNeuQuant();
    CNeuQuant(const CNeuQuant&) = delete;
    CNeuQuant& operator=(const CNeuQuant&) = delete;

    // Maps the picture onto the learned palette; destination null = the image itself.
    bool QuantizeImage(CxImage* image, int32_t fixedCount, const CxPaletteEntry* fixedColours, int32_t sampleFactor,
                       CxImage* destination);
    // Writes neuronCount entries to paletteOut (may alias fixedColours). Picture unchanged.
    bool LearnPalette(CxImage* image, int32_t fixedCount, const CxPaletteEntry* fixedColours, int32_t sampleFactor,
                      CxPaletteEntry* paletteOut);

    // Asked while learning and mapping; after a stop both fail, the picture left as it was.
    void SetStopPoll(StopPoll* poll) { m_stop = poll; }
    bool Stopped() const { return m_stop && m_stop->Stopped(); }

    // Test hook: while set, every byte position the learning samples is appended to log.
    void RecordSamplePositions(std::vector<int64_t>* log) { m_sampleLog = log; }

    // Largest neuron count whose neighbourhood arithmetic stays within 32 bits.
    static constexpr int32_t kMaxNeurons = 23175;

private:
    // Channels in the kit's pixel order; index is the palette entry once unbiased.
    struct Neuron {
        int32_t blue;
        int32_t green;
        int32_t red;
        int32_t index;
    };

    // Shared start of both front doors: checks, learning, fixed colours.
    bool Prepare(CxImage* image, int32_t fixedCount, const CxPaletteEntry* fixedColours, int32_t sampleFactor);

    void InitNetwork();
    void Learn(int32_t sampleFactor);
    int32_t FindWinner(int32_t b, int32_t g, int32_t r);
    void MoveWinner(int32_t alpha, int32_t i, int32_t b, int32_t g, int32_t r);
    void MoveNeighbours(int32_t rad, int32_t i, int32_t b, int32_t g, int32_t r);
    void UnbiasNetwork();
    void BuildGreenIndex();
    int32_t LookupColour(int32_t b, int32_t g, int32_t r) const;
    const uint8_t* SamplePixel(int64_t pos) const;
    void ComputeRadiusPower(int32_t rad, int32_t alpha);

    const CxImage* m_image = nullptr;
    int64_t m_width = 0;
    int64_t m_height = 0;
    int64_t m_rowBytes = 0;
    int32_t m_neuronCount = 0;
    int32_t m_netSize = 0;
    int32_t m_maxNetPos = 0;
    int32_t m_initRad = 0;
    int32_t m_initRadius = 0;
    std::unique_ptr<Neuron[]> m_network;
    std::unique_ptr<int32_t[]> m_bias;
    std::unique_ptr<int32_t[]> m_frequency;
    std::unique_ptr<int32_t[]> m_radiusPower;
    std::unique_ptr<int32_t[]> m_dist;      // scratch of FindWinner
    std::unique_ptr<int32_t[]> m_biasDist;  // scratch of FindWinner
    int32_t m_greenIndex[256] = {};
    std::vector<int64_t>* m_sampleLog = nullptr;
    StopPoll* m_stop = nullptr;
};
