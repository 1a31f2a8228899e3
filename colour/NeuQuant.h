// Neural-net colour quantizer: learns a palette of at most 256 colours for a 24-bit
// picture, optionally mapping the picture onto it. Signed 32-bit integer arithmetic.
#pragma once

#include <cstdint>
#include <stdexcept>

#include "imagekit/CxImage.h"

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

private:
    struct Impl;
    Impl* m_impl;
};
