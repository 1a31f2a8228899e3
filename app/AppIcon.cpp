/*
 * Paints one chart motif with QPainter at whatever size is asked for. DrawChart expresses its
 * geometry as fractions of a box; the other functions supply a transparent pixmap and a box that
 * covers it.
 */
#include "app/AppIcon.h"

#include <QPainter>
#include <QPainterPath>

namespace {

void DrawChart(QPainter& painter, const QRectF& box) {
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal w = box.width();
    const qreal h = box.height();
    // Sea and a piece of coast.
    const QRectF sheet = box.adjusted(w * 0.06, h * 0.06, -w * 0.06, -h * 0.06);
    // Width follows the box but stays at least one pixel: a 48 pixel icon gets 48 / 24 = 2, a 16
    // pixel one gets 1 instead of 0.67.
    painter.setPen(QPen(QColor(20, 40, 90), std::max<qreal>(1.0, w / 24)));
    painter.setBrush(QColor(120, 180, 230));
    painter.drawRect(sheet);
    QPainterPath land;
    land.moveTo(sheet.left(), sheet.top() + sheet.height() * 0.55);
    land.cubicTo(sheet.left() + sheet.width() * 0.3, sheet.top() + sheet.height() * 0.35,
                 sheet.left() + sheet.width() * 0.45, sheet.top() + sheet.height() * 0.8,
                 sheet.right(), sheet.top() + sheet.height() * 0.62);
    land.lineTo(sheet.bottomRight());
    land.lineTo(sheet.bottomLeft());
    land.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(235, 210, 140));
    painter.drawPath(land);
    // The tile grid.
    painter.setPen(QPen(QColor(200, 40, 40), std::max<qreal>(1.0, w / 32)));
    painter.setBrush(Qt::NoBrush);
    // Two lines each way at the thirds. For w = 48 the sheet runs from 2.88 to 45.12, so x is
    // 16.96 and 31.04.
    for (int i = 1; i < 3; ++i) {
        const qreal x = sheet.left() + sheet.width() * i / 3;
        const qreal y = sheet.top() + sheet.height() * i / 3;
        painter.drawLine(QPointF(x, sheet.top()), QPointF(x, sheet.bottom()));
        painter.drawLine(QPointF(sheet.left(), y), QPointF(sheet.right(), y));
    }
}

}  // namespace

QPixmap DrawAppIcon(int size) {
    QPixmap pixmap(size, size);
    // A new pixmap has undefined contents, which would show in the margin around the sheet.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    DrawChart(painter, QRectF(0, 0, size, size));
    return pixmap;
}

QIcon MakeAppIcon() {
    QIcon icon;
    for (int size : {16, 32, 48})
        icon.addPixmap(DrawAppIcon(size));
    return icon;
}

QPixmap MakeAboutPicture() {
    QPixmap pixmap(60, 59);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    DrawChart(painter, QRectF(0, 0, 60, 59));
    return pixmap;
}
