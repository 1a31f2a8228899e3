// Placeholder until resampling lands.
#include "imagekit/CxImage.h"

bool CxImage::Resample(int64_t, int64_t, int, CxImage*) { return false; }
