/*
 * Shows a tile map in a widget and turns keys, the wheel and drags into changes of the view. An
 * input handler changes m_geometry first and then calls ViewChanged, which asks the tile source
 * for the tiles now in view, schedules a repaint and signals the status line. Painting looks tiles
 * up but starts no decoding; a tile that arrives later causes another repaint through TileReady.
 * The status texts are worked out on request from the geometry, the cache and the last mouse
 * position.
 */
#include "viewer/MapCanvas.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include "tilemap/TileMapReader.h"
#include "viewer/StatusText.h"

namespace {

const QColor kBackground(128, 128, 128);
const QColor kNotYetDecoded(224, 224, 224);
const QColor kGrid(255, 0, 255);
const QColor kDamaged(220, 0, 0);
constexpr int kWheelStep = 120;  // one notch of a usual wheel, in eighths of a degree

// Keeps the reader's order, so that an index into the geometry's levels is also the level index a
// TileKey carries to the reader.
std::vector<LevelGrid> GridsOf(const CTileMapReader& reader) {
    std::vector<LevelGrid> grids;
    for (const TileLevel& level : reader.Levels()) {
        const zmt2::ZoomLevelRecord& r = level.record;
        grids.push_back(LevelGrid{r.zoom, level.width, level.height, r.tileWidth, r.tileHeight, r.tilesAcross,
                                  r.tilesDown});
    }
    return grids;
}

// QRect takes a width and a height here because the place's right and bottom are exclusive, while
// QRect's own right() and bottom() are not.
QRect ScreenRect(const TilePlace& place) {
    return QRect(int(place.left), int(place.top), int(place.right - place.left), int(place.bottom - place.top));
}

void DrawDamaged(QPainter& painter, const QRect& target) {
    painter.fillRect(target, Qt::white);
    painter.save();
    painter.setPen(QPen(kDamaged, 2));
    painter.drawLine(target.topLeft(), target.bottomRight());
    painter.drawLine(target.topRight(), target.bottomLeft());
    // The pen is two pixels wide and centred on the line, so the frame is drawn one pixel in to
    // stay inside the tile.
    painter.drawRect(target.adjusted(1, 1, -1, -1));
    painter.restore();
}

}  // namespace

CMapCanvas::CMapCanvas(std::shared_ptr<const CTileMapReader> reader, QWidget* parent)
    : QWidget(parent), m_geometry(GridsOf(*reader)), m_tiles(reader) {
    // Qt then does not clear the widget before painting, so paintEvent has to cover the whole of
    // it; its first fill does that.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking, moves arrive only while a button is down and the status line would not
    // follow the mouse.
    setMouseTracking(true);
    setCursor(Qt::OpenHandCursor);
    connect(&m_tiles, &CTileSource::TileReady, this, [this] {
        update();
        emit StatusChanged();  // the tile under the mouse may have come
    });
}

TileKey CMapCanvas::KeyOf(const TilePlace& place) const {
    return TileKey{uint32_t(m_geometry.Level()), place.column, place.row};
}

// A damaged tile counts as present because the cache holds an entry with a null image for it. A
// view that shows no tile is complete too.
bool CMapCanvas::Complete() const {
    for (const TilePlace& place : m_geometry.VisibleTiles())
        if (!m_tiles.Find(KeyOf(place))) return false;
    return true;
}

// To be called after a change of m_geometry, which must hold at least one level.
void CMapCanvas::ViewChanged() {
    const std::vector<TilePlace> places = m_geometry.VisibleTiles();
    std::vector<TileKey> keys;
    keys.reserve(places.size());
    for (const TilePlace& place : places) keys.push_back(KeyOf(place));
    const LevelGrid& level = m_geometry.Levels()[m_geometry.Level()];
    // Four bytes a pixel: 12 tiles of 256 x 256 make 3145728 bytes. This comes before Want because
    // a lowered limit can evict tiles, and Want must then see them as missing.
    m_tiles.SetViewBytes(qint64(places.size()) * level.tileWidth * level.tileHeight * 4);
    m_tiles.Want(keys);
    update();
    emit StatusChanged();
}

void CMapCanvas::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), kBackground);
    const std::vector<TilePlace> places = m_geometry.VisibleTiles();
    for (const TilePlace& place : places) {
        const QRect target = ScreenRect(place);
        // The pointer belongs to the cache. It stays good while the tile is drawn because
        // inserting tiles and changing the limit happen on this same thread.
        const DecodedTile* tile = m_tiles.Find(KeyOf(place));
        if (!tile) {
            painter.fillRect(target, kNotYetDecoded);
        } else if (tile->image.isNull()) {
            DrawDamaged(painter, target);
        } else {
            // A tile at the right or bottom edge may reach past the picture; just the part inside
            // it is drawn.
            const QRect source(0, 0, int(place.sourceWidth), int(place.sourceHeight));
            // At the level's own scale the sizes agree and the pixels are copied as they are;
            // otherwise the tile is scaled with smoothing.
            if (target.size() == source.size()) {
                painter.drawImage(target.topLeft(), tile->image, source);
            } else {
                painter.setRenderHint(QPainter::SmoothPixmapTransform);
                painter.drawImage(target, tile->image, source);
            }
        }
    }
    // Drawn after the tiles, which would otherwise cover it. A one-pixel outline reaches one pixel
    // beyond its rectangle's size, hence the -1 on two sides.
    if (m_grid) {
        painter.setPen(kGrid);
        for (const TilePlace& place : places) painter.drawRect(ScreenRect(place).adjusted(0, 0, -1, -1));
    }
}

void CMapCanvas::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_geometry.SetViewSize(width(), height());
    // Fit reads the view size, so SetViewSize comes first. An empty size does not use up the one
    // automatic fit; later resizes keep the zoom the user chose.
    if (!m_fitted && width() > 0 && height() > 0) {
        m_geometry.Fit();
        m_fitted = true;
    }
    ViewChanged();
}

void CMapCanvas::keyPressEvent(QKeyEvent* event) {
    // A key press moves a quarter of the view, 200 pixels in a view 800 wide, and at least one
    // pixel in a tiny one.
    const int stepX = std::max(1, width() / 4), stepY = std::max(1, height() / 4);
    const double centreX = width() / 2.0, centreY = height() / 2.0;
    const int key = event->key();
    switch (key) {
        // Pan moves the picture, not the view: to look further left the picture goes right, hence
        // the positive step.
        case Qt::Key_Left: m_geometry.Pan(stepX, 0); break;
        case Qt::Key_Right: m_geometry.Pan(-stepX, 0); break;
        case Qt::Key_Up: m_geometry.Pan(0, stepY); break;
        case Qt::Key_Down: m_geometry.Pan(0, -stepY); break;
        case Qt::Key_Plus:
        case Qt::Key_Equal: m_geometry.ZoomIn(centreX, centreY); break;
        case Qt::Key_Minus: m_geometry.ZoomOut(centreX, centreY); break;
        case Qt::Key_Home: m_geometry.Fit(); break;
        case Qt::Key_G: m_grid = !m_grid; break;
        case Qt::Key_Escape: window()->close(); return;
        default:
            // Key 1 stands for level index 0. ShowLevel ignores an index the file has no level
            // for.
            if (key >= Qt::Key_1 && key <= Qt::Key_7) {
                m_geometry.ShowLevel(size_t(key - Qt::Key_1));
                break;
            }
            QWidget::keyPressEvent(event);
            return;
    }
    ViewChanged();
}

void CMapCanvas::wheelEvent(QWheelEvent* event) {
    // Touchpads turn in small steps: they add up to whole notches.
    m_wheelRemainder += event->angleDelta().y();
    const QPointF at = event->position();
    bool changed = false;
    // The remainder is used up even when no further stop exists, so turns past the end do not pile
    // up. With events of 50 each, the third reaches 150: one step in, and 30 is kept.
    for (; m_wheelRemainder >= kWheelStep; m_wheelRemainder -= kWheelStep) changed |= m_geometry.ZoomIn(at.x(), at.y());
    for (; m_wheelRemainder <= -kWheelStep; m_wheelRemainder += kWheelStep) changed |= m_geometry.ZoomOut(at.x(), at.y());
    if (changed) ViewChanged();
    event->accept();
}

void CMapCanvas::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    m_dragging = true;
    m_dragFrom = event->position().toPoint();
    setCursor(Qt::ClosedHandCursor);
}

void CMapCanvas::mouseMoveEvent(QMouseEvent* event) {
    m_mouseInside = true;
    m_mouse = event->position().toPoint();
    if (m_dragging) {
        const QPoint delta = m_mouse - m_dragFrom;
        // Each move is measured from the one before. After pushing against an edge, where Pan
        // stops, the picture therefore follows as soon as the mouse turns back.
        m_dragFrom = m_mouse;
        m_geometry.Pan(delta.x(), delta.y());
        ViewChanged();
    } else {
        emit StatusChanged();
    }
}

void CMapCanvas::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    m_dragging = false;
    setCursor(Qt::OpenHandCursor);
}

void CMapCanvas::leaveEvent(QEvent* event) {
    m_mouseInside = false;
    emit StatusChanged();
    QWidget::leaveEvent(event);
}

QString CMapCanvas::ZoomStatus() const {
    return ZoomText(m_geometry.Zoom(), m_geometry.Levels()[m_geometry.Level()].zoom);
}

// Empty when the mouse is away or off the picture. A tile not in the cache gives a null pointer,
// for which TileText names just the place.
QString CMapCanvas::TileStatus() const {
    uint32_t column = 0, row = 0;
    if (!m_mouseInside || !m_geometry.TileAt(m_mouse.x(), m_mouse.y(), column, row)) return QString();
    return TileText(column, row, m_tiles.Find(TileKey{uint32_t(m_geometry.Level()), column, row}));
}

QString CMapCanvas::PixelStatus() const {
    double x = 0, y = 0;
    if (!m_mouseInside || !m_geometry.PicturePoint(m_mouse.x(), m_mouse.y(), x, y)) return QString();
    return PixelText(x, y);
}
