// The preview pane's picture: fitting a picture into the pane.
#pragma once

#include <QSize>

#include "imagekit/CxImage.h"

// The size a w x h picture is scaled to so that it fits a cw x ch pane, keeping its
// proportions (small pictures are enlarged). A side may come out 0 for extreme shapes.
QSize FitPreviewSize(uint32_t w, uint32_t h, int cw, int ch);

// Makes preview from image (left unchanged): scaled to fit, centred on a white canvas of exactly cw x ch.
// preview stays empty when image is not valid or a scaled side is 0.
void MakePreviewPicture(CxImage& image, int cw, int ch, CxImage& preview);
