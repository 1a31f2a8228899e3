/*
 * Refuses pictures by their declared size before memory is asked for. The limit is one atomic
 * number shared by all threads; the run-length check is separate and does not depend on it.
 */
#include "imagekit/PixelBudget.h"

#include <algorithm>
#include <atomic>

#include "imagekit/CxImage.h"

namespace {

std::atomic<uint64_t> g_budget{kDefaultPixelBudget};

}  // namespace

void SetPixelBudget(uint64_t pixels) { g_budget = pixels; }

uint64_t GetPixelBudget() { return g_budget; }

Status CheckPixelBudget(uint64_t width, uint64_t height) {
    // Read once, so the test and the message use the same number even if another thread changes
    // the budget meanwhile.
    const uint64_t budget = g_budget;
    // The sides are tested first, so the product cannot overflow 64 bits; this limit holds even
    // with a budget of 0.
    const bool fits = width <= UINT32_MAX && height <= UINT32_MAX && (budget == 0 || width * height <= budget);
    if (fits) return Status();
    return Status(Reason::OverPixelBudget, std::to_string(width) + " x " + std::to_string(height) +
                                               " pixels is over the pixel budget of " + std::to_string(budget));
}

Status CheckRunLengthBytes(uint64_t fileBytes, uint64_t width, uint64_t height) {
    // Sides of up to 32 bits: their product stays within 64.
    const uint64_t pixels = std::min<uint64_t>(width, UINT32_MAX) * std::min<uint64_t>(height, UINT32_MAX);
    // Rounds up without an addition that could overflow: 25000 pixels need 2 + 1 = 3 bytes.
    const uint64_t needed = pixels / kMaxPixelsPerRunLengthByte + (pixels % kMaxPixelsPerRunLengthByte != 0);
    if (fileBytes >= needed) return Status();
    return Status(Reason::TooFewBytes, std::to_string(fileBytes) + " bytes for " + std::to_string(width) + " x " +
                                           std::to_string(height) + " pixels, fewer than one for every " +
                                           std::to_string(kMaxPixelsPerRunLengthByte));
}

Status CreateWithinPixelBudget(CxImage& image, uint32_t width, uint32_t height, uint32_t bpp) {
    if (Status budget = CheckPixelBudget(width, height); !budget) {
        // A refused size also empties the image, so no earlier picture is left to be taken for the
        // new one.
        image.Destroy();
        return budget;
    }
    return image.Create(width, height, bpp);
}
