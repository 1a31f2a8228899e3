/*
 * Turns zooms, tile facts and positions into the texts of the status line, without keeping any
 * state.
 */
#include "viewer/StatusText.h"

#include <cmath>

#include "imagekit/PictureFormats.h"
#include "viewer/TileSource.h"

namespace {

// Three significant digits: 0.3333 gives "33.3 %".
QString Percent(double fraction) { return QString::number(fraction * 100, 'g', 3) + " %"; }

QString FormatName(int type) {
    for (const PictureFormat& format : kPictureFormats)
        if (format.type == type) return QString::fromLatin1(format.name.data(), qsizetype(format.name.size()));
    return "unknown format";
}

}  // namespace

QString ZoomText(double zoom, uint32_t levelZoom) {
    const QString text = "Zoom " + Percent(zoom);
    // A relative tolerance, since the zoom is a computed double: for level 2500 a difference below
    // 0.0025 counts as equal.
    if (std::abs(zoom * 10000 - levelZoom) < 1e-6 * levelZoom) return text;
    return text + " (the " + Percent(levelZoom / 10000.0) + " level scaled)";
}

QString TileText(uint32_t column, uint32_t row, const DecodedTile* tile) {
    QString text = QString("Tile %1, %2").arg(column).arg(row);
    if (!tile) return text;
    if (tile->image.isNull()) return text + ": " + tile->failure;
    // Widened before adding, so two 32-bit lengths cannot wrap. The total includes the shared
    // part: 784 + 4812 gives 5596.
    text += QString(": %1 bytes").arg(quint64(tile->prefixLength) + tile->bodyLength);
    if (tile->prefixLength) text += QString(" (%1 shared)").arg(tile->prefixLength);
    return text + ", " + FormatName(tile->type);
}

QString PixelText(double x, double y) {
    return QString("Pixel %1, %2").arg(qint64(std::floor(x))).arg(qint64(std::floor(y)));
}
