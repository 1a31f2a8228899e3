// The map viewer: a window titled with the file's name that shows a ZMT2 file as a small
// device reads it, tile by tile at its stored levels, with a status line below the map.
#pragma once

#include <QWidget>

#include <memory>
#include <string>

#include "imagekit/Status.h"

class CMapCanvas;
class CTileMapReader;
class QLabel;

class CMapViewer : public QWidget {
    Q_OBJECT
public:
    // A viewer of the file, or null with the reason in status when the file cannot be shown.
    // With a parent it is a window of its own that goes when its parent does.
    static CMapViewer* Open(const std::string& path, QWidget* parent, Status& status);

    CMapCanvas* Canvas() const { return m_canvas; }
    QLabel* ZoomLabel() const { return m_zoom; }
    QLabel* TileLabel() const { return m_tile; }
    QLabel* PixelLabel() const { return m_pixel; }
    QLabel* LeftOutLabel() const { return m_leftOut; }  // stored levels that cannot be shown

private:
    CMapViewer(std::shared_ptr<const CTileMapReader> reader, QWidget* parent);
    void ShowStatus();

    CMapCanvas* m_canvas = nullptr;
    QLabel* m_zoom = nullptr;
    QLabel* m_tile = nullptr;
    QLabel* m_pixel = nullptr;
    QLabel* m_leftOut = nullptr;
};
