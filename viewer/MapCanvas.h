// The map viewer's drawing area: draws the tiles the view needs as they are decoded, and
// turns the mouse and the keys into panning and zooming.
#pragma once

#include <QPoint>
#include <QString>
#include <QWidget>

#include <memory>

#include "viewer/TileSource.h"
#include "viewer/ViewGeometry.h"

class CTileMapReader;

class CMapCanvas : public QWidget {
    Q_OBJECT
public:
    CMapCanvas(std::shared_ptr<const CTileMapReader> reader, QWidget* parent = nullptr);

    const CViewGeometry& Geometry() const { return m_geometry; }
    const CTileSource& Tiles() const { return m_tiles; }
    bool GridShown() const { return m_grid; }
    // Whether every tile the view needs is drawn, decoded or damaged.
    bool Complete() const;

    // The status line's texts; the tile and the pixel are those under the mouse.
    QString ZoomStatus() const;
    QString TileStatus() const;
    QString PixelStatus() const;

signals:
    void StatusChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    // Asks for the tiles now in view, redraws and tells the status line.
    void ViewChanged();
    TileKey KeyOf(const TilePlace& place) const;

    CViewGeometry m_geometry;
    CTileSource m_tiles;
    bool m_grid = false;
    bool m_fitted = false;  // the first size fits the whole map
    bool m_dragging = false;
    QPoint m_dragFrom;
    bool m_mouseInside = false;
    QPoint m_mouse;
    int m_wheelRemainder = 0;  // eighths of a degree not yet turned into a step
};
