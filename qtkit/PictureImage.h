// The image kit's pictures as Qt draws them, for the preview pane and the map viewer.
#pragma once

#include <QImage>

#include "imagekit/CxImage.h"

// A copy of the picture for drawing (top row first, RGB). Null for an empty picture.
QImage ToQImage(const CxImage& picture);
