// The OZF2 reader: level and tile tables, zlib tiles. The mutator keeps most inputs valid maps
// so that mutations reach the tile decoder.
#include <cstddef>
#include <cstdint>

#include "FuzzSupport.h"
#include "Ozf2Mutator.h"
#include "imagekit/CxImage.h"
#include "readers/Ozf2Reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzsupport::TempInputFile file(data, size, ".ozf2");
    CxImage image;
    // A failed read may still leave the tiles decoded so far.
    (void)LoadOzf2(image, file.path());
    fuzzsupport::TouchRows(image);
    return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
    return ozf2mutator::Mutate(data, size, maxSize, seed);
}
