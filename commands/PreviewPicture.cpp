/*
 * Scales a picture by the smaller of the pane's two side ratios and pads the rest with white.
 * MakePreviewPicture takes the size from FitPreviewSize, resamples into a temporary picture and
 * passes that on to preview.
 */
#include "commands/PreviewPicture.h"

QSize FitPreviewSize(uint32_t w, uint32_t h, int cw, int ch) {
    if (w == 0 || h == 0 || cw <= 0 || ch <= 0) return QSize(0, 0);
    // The width ratio in double precision, the height ratio in single precision: the
    // rounded height ratio decides when it is the smaller one.
    const double widthRatio = double(cw) / double(w);
    const float hf = float(h);
    const float heightRatio = float(ch) / hf;
    const double scale = (heightRatio < widthRatio) ? double(heightRatio) : widthRatio;
    // The casts drop the fraction. An 800 x 200 picture in a 400 x 300 pane has the ratios 0.5 and
    // 1.5, so it becomes 400 x 100.
    return QSize(int(double(w) * scale), int(double(hf) * scale));
}

void MakePreviewPicture(CxImage& image, int cw, int ch, CxImage& preview) {
    preview.Destroy();
    if (!image.IsValid() || cw <= 0 || ch <= 0) return;
    const QSize size = FitPreviewSize(image.GetWidth(), image.GetHeight(), cw, ch);
    if (size.width() < 1 || size.height() < 1) return;
    CxImage scaled;
    if (!image.Resample(size.width(), size.height(), CxImage::ResampleBilinear, &scaled))
        return;
    const uint32_t left = uint32_t(cw - size.width()) / 2;
    const uint32_t top = uint32_t(ch - size.height()) / 2;
    // Right and bottom take the odd pixel: 201 spare rows become 100 above and 101 below, which
    // keeps the canvas exactly ch high.
    const uint32_t right = uint32_t(cw - size.width()) - left;
    const uint32_t bottom = uint32_t(ch - size.height()) - top;
    const CxPaletteEntry white{255, 255, 255, 0};
    if (left == 0 && top == 0 && right == 0 && bottom == 0) {
        preview.Transfer(scaled);
        return;
    }
    if (!scaled.Expand(left, top, right, bottom, white, &preview)) preview.Destroy();
}
