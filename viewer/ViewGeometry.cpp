/*
 * Keeps a zoom, the stored level drawn for it and the picture point at the view's centre, and
 * derives screen positions from these. Three units are in play: pixels of the whole picture,
 * pixels of the drawn level and screen pixels. PictureUnitsX and PictureUnitsY lead between the
 * first two, LevelScale between the last two. Changes of zoom go through SetZoom, which sets zoom
 * and level together; whoever moves the centre, the zoom or the view size ends with Clamp.
 */
#include "viewer/ViewGeometry.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "tilemap/ZoomList.h"

namespace {

// Zooms closer than this count as equal (a zoom is a quotient of small integers).
constexpr double kTolerance = 1e-9;
// A stored level is drawn at least at half its size.
constexpr double kSmallestLevelScale = 0.5;

double ZoomOf(const LevelGrid& level) { return level.zoom / 10000.0; }

}  // namespace

CViewGeometry::CViewGeometry(std::vector<LevelGrid> levels) : m_levels(std::move(levels)) {
    if (!m_levels.empty()) {
        m_centreX = m_levels[0].width / 2.0;
        m_centreY = m_levels[0].height / 2.0;
    }
}

// Clamp is needed because a larger view at the same centre could reach past the picture's edge.
void CViewGeometry::SetViewSize(int64_t width, int64_t height) {
    m_viewWidth = std::max<int64_t>(width, 0);
    m_viewHeight = std::max<int64_t>(height, 0);
    Clamp();
}

bool CViewGeometry::Shows(double zoom) const {
    for (const LevelGrid& level : m_levels) {
        const double levelZoom = ZoomOf(level);
        // A level at 25 % serves zooms from 0.125 to 0.25; the tolerance keeps both ends in
        // despite rounding.
        if (levelZoom >= zoom * (1 - kTolerance) && levelZoom * kSmallestLevelScale <= zoom * (1 + kTolerance))
            return true;
    }
    return false;
}

// Relies on the levels being ordered finest first. With levels at 100, 50 and 25 %, zoom 0.3 gives
// the 50 % level.
size_t CViewGeometry::LevelFor(double zoom) const {
    // The coarsest stored level at least as fine as the zoom.
    for (size_t i = m_levels.size(); i-- > 0;)
        if (ZoomOf(m_levels[i]) >= zoom * (1 - kTolerance)) return i;
    return 0;
}

// Leaves the centre alone, so callers set it and clamp afterwards. With levels at 100 and 10 %,
// 0.3 falls in the gap and becomes 0.1, while 0.02 is below everything and becomes 0.05, half the
// smallest level.
void CViewGeometry::SetZoom(double zoom) {
    zoom = std::min(zoom, 1.0);
    if (!Shows(zoom)) {
        // The largest zoom below that a stored level shows, else the smallest there is.
        double below = 0, smallest = 1;
        for (const LevelGrid& level : m_levels) {
            if (ZoomOf(level) <= zoom) below = std::max(below, ZoomOf(level));
            smallest = std::min(smallest, ZoomOf(level) * kSmallestLevelScale);
        }
        zoom = below > 0 ? below : smallest;
    }
    m_zoom = zoom;
    m_level = LevelFor(zoom);
}

double CViewGeometry::LevelScale() const {
    return m_levels.empty() ? 1.0 : m_zoom / ZoomOf(m_levels[m_level]);
}

// Taken from the real sizes, not the zooms, because level sides are cut to whole pixels: 1001
// pixels at 50 % become 500, so one level pixel spans 2.002 picture pixels. Needs a non-empty
// level list, as do the offsets below; callers check first.
double CViewGeometry::PictureUnitsX() const { return double(m_levels[0].width) / m_levels[m_level].width; }
double CViewGeometry::PictureUnitsY() const { return double(m_levels[0].height) / m_levels[m_level].height; }

// Rounded to whole screen pixels so that tiles land on the pixel grid. With the centre at level
// pixel 250, scale 1 and a view 200 wide the offset is 150; in a view 800 wide it is -150, a
// margin left of the picture.
int64_t CViewGeometry::OffsetX() const {
    return std::llround(m_centreX / PictureUnitsX() * LevelScale() - m_viewWidth / 2.0);
}

int64_t CViewGeometry::OffsetY() const {
    return std::llround(m_centreY / PictureUnitsY() * LevelScale() - m_viewHeight / 2.0);
}

void CViewGeometry::Clamp() {
    if (m_levels.empty()) return;
    const LevelGrid& level = m_levels[m_level];
    const double scale = LevelScale();
    // Along each axis: a picture narrower than the view is centred, a wider one keeps the
    // view filled.
    auto clampAxis = [scale](double& centre, double units, uint32_t levelSide, int64_t viewSide) {
        // Half the view in level pixels. A view of 200 at scale 0.5 gives 200, so on a level 1000
        // wide the centre stays within 200 to 800. The test below also ensures that the lower
        // bound does not exceed the upper, which std::clamp requires.
        const double half = viewSide / 2.0 / scale;
        if (levelSide * scale <= viewSide)
            centre = levelSide * units / 2;
        else
            centre = std::clamp(centre / units, half, levelSide - half) * units;
    };
    clampAxis(m_centreX, PictureUnitsX(), level.width, m_viewWidth);
    clampAxis(m_centreY, PictureUnitsY(), level.height, m_viewHeight);
}

std::vector<uint32_t> CViewGeometry::Stops() const {
    std::vector<uint32_t> stops;
    // With levels at 100 and 25 % the stops are 10000, 5000 and 2500: 50 % is half the first
    // level, while 10 % is less than half the second.
    for (int i = 0; i < kZoomLevelCount; ++i)
        if (Shows(kZoomList[i] / 10000.0)) stops.push_back(kZoomList[i]);
    return stops;
}

void CViewGeometry::ZoomAt(double zoom, double x, double y) {
    if (m_levels.empty()) return;
    // The picture point under (x, y), wherever it is.
    const double pointX = (x + OffsetX()) / LevelScale() * PictureUnitsX();
    const double pointY = (y + OffsetY()) / LevelScale() * PictureUnitsY();
    SetZoom(zoom);
    m_centreX = pointX - (x - m_viewWidth / 2.0) * PictureUnitsX() / LevelScale();
    m_centreY = pointY - (y - m_viewHeight / 2.0) * PictureUnitsY() / LevelScale();
    Clamp();
}

bool CViewGeometry::ZoomIn(double x, double y) {
    const std::vector<uint32_t> stops = Stops();
    // Stops run from largest to smallest, so the search from the end meets the nearest larger one
    // first; ZoomOut searches from the front for the same reason. The tolerance keeps the current
    // stop from being chosen again.
    for (size_t i = stops.size(); i-- > 0;) {
        if (stops[i] / 10000.0 > m_zoom * (1 + kTolerance)) {
            ZoomAt(stops[i] / 10000.0, x, y);
            return true;
        }
    }
    return false;
}

bool CViewGeometry::ZoomOut(double x, double y) {
    for (uint32_t stop : Stops()) {
        if (stop / 10000.0 < m_zoom * (1 - kTolerance)) {
            ZoomAt(stop / 10000.0, x, y);
            return true;
        }
    }
    return false;
}

void CViewGeometry::ShowLevel(size_t index) {
    if (index < m_levels.size()) ZoomAt(ZoomOf(m_levels[index]), m_viewWidth / 2.0, m_viewHeight / 2.0);
}

void CViewGeometry::Fit() {
    if (m_levels.empty()) return;
    const LevelGrid& whole = m_levels[0];
    // The tighter side decides: 4000 x 3000 in a view of 800 x 800 gives 0.2, not 0.267. SetZoom
    // caps the result at 1 and lifts it to what the levels can show.
    SetZoom(std::min(double(m_viewWidth) / whole.width, double(m_viewHeight) / whole.height));
    m_centreX = whole.width / 2.0;
    m_centreY = whole.height / 2.0;
    Clamp();
}

void CViewGeometry::Pan(int64_t dx, int64_t dy) {
    if (m_levels.empty()) return;
    // Subtracted, because moving the picture right brings a point further left to the centre. At
    // scale 0.5 and 2 units, 100 screen pixels are 400 picture pixels.
    m_centreX -= dx / LevelScale() * PictureUnitsX();
    m_centreY -= dy / LevelScale() * PictureUnitsY();
    Clamp();
}

void CViewGeometry::PictureRect(int64_t& left, int64_t& top, int64_t& right, int64_t& bottom) const {
    left = top = right = bottom = 0;
    if (m_levels.empty()) return;
    const double scale = LevelScale();
    left = -OffsetX();
    top = -OffsetY();
    // Rounded down before the offset is applied, just as tile edges are in VisibleTiles, so the
    // rectangle ends where the last tile does.
    right = int64_t(std::floor(m_levels[m_level].width * scale)) + left;
    bottom = int64_t(std::floor(m_levels[m_level].height * scale)) + top;
}

std::vector<TilePlace> CViewGeometry::VisibleTiles() const {
    std::vector<TilePlace> places;
    if (m_levels.empty() || m_viewWidth <= 0 || m_viewHeight <= 0) return places;
    const LevelGrid& level = m_levels[m_level];
    const double scale = LevelScale();
    const int64_t offsetX = OffsetX(), offsetY = OffsetY();
    // The level pixels the view covers, and the tiles that hold them.
    const double firstX = std::max(0.0, offsetX / scale), lastX = std::min<double>(level.width, (offsetX + m_viewWidth) / scale);
    const double firstY = std::max(0.0, offsetY / scale), lastY = std::min<double>(level.height, (offsetY + m_viewHeight) / scale);
    if (firstX >= lastX || firstY >= lastY) return places;
    const uint32_t firstColumn = uint32_t(firstX / level.tileWidth);
    // Rounding up can name one column too many: with tiles 256 wide and lastX at 512 it gives
    // column 2, which starts just outside the view. The test on the screen position below drops
    // it.
    const uint32_t lastColumn = std::min(level.tilesAcross - 1, uint32_t(std::ceil(lastX / level.tileWidth)));
    const uint32_t firstRow = uint32_t(firstY / level.tileHeight);
    const uint32_t lastRow = std::min(level.tilesDown - 1, uint32_t(std::ceil(lastY / level.tileHeight)));
    // Screen edge of level pixel position p: shared by neighbouring tiles, so none overlap
    // and no gap opens between them.
    auto edge = [scale](uint64_t p, int64_t offset) { return int64_t(std::floor(p * scale)) - offset; };
    for (uint32_t row = firstRow; row <= lastRow; ++row) {
        const uint64_t top = uint64_t(row) * level.tileHeight;
        // A grid row that starts below the picture has nothing to draw, and stopping here keeps
        // the subtraction for the source height from wrapping.
        if (top >= level.height) break;
        for (uint32_t column = firstColumn; column <= lastColumn; ++column) {
            const uint64_t left = uint64_t(column) * level.tileWidth;
            if (left >= level.width) break;
            TilePlace place;
            place.column = column;
            place.row = row;
            // The last tile may be cut: at level width 1000 and tile width 256, column 3 starts at
            // 768 and has 232 pixels inside.
            place.sourceWidth = uint32_t(std::min<uint64_t>(level.tileWidth, level.width - left));
            place.sourceHeight = uint32_t(std::min<uint64_t>(level.tileHeight, level.height - top));
            place.left = edge(left, offsetX);
            place.right = edge(left + place.sourceWidth, offsetX);
            place.top = edge(top, offsetY);
            place.bottom = edge(top + place.sourceHeight, offsetY);
            // Also leaves out tiles that scaling has shrunk to no width or height on the screen.
            if (place.right <= 0 || place.left >= m_viewWidth || place.bottom <= 0 || place.top >= m_viewHeight ||
                place.left >= place.right || place.top >= place.bottom)
                continue;
            places.push_back(place);
        }
    }
    const double centreX = m_viewWidth / 2.0, centreY = m_viewHeight / 2.0;
    auto distance = [&](const TilePlace& p) {
        const double dx = (p.left + p.right) / 2.0 - centreX, dy = (p.top + p.bottom) / 2.0 - centreY;
        return dx * dx + dy * dy;
    };
    // Tiles are decoded in this order, so the middle of the view fills first. Squared distances
    // suffice for comparing, and the stable sort keeps tiles at equal distance in row order.
    std::stable_sort(places.begin(), places.end(),
                     [&](const TilePlace& a, const TilePlace& b) { return distance(a) < distance(b); });
    return places;
}

// For a position outside the picture the point is still written, and lies beyond its edges; with
// no levels the outputs stay untouched.
bool CViewGeometry::PicturePoint(double x, double y, double& pictureX, double& pictureY) const {
    if (m_levels.empty()) return false;
    const LevelGrid& level = m_levels[m_level];
    const double u = (x + OffsetX()) / LevelScale(), v = (y + OffsetY()) / LevelScale();
    pictureX = u * PictureUnitsX();
    pictureY = v * PictureUnitsY();
    return u >= 0 && v >= 0 && u < level.width && v < level.height;
}

bool CViewGeometry::TileAt(double x, double y, uint32_t& column, uint32_t& row) const {
    if (m_levels.empty()) return false;
    const LevelGrid& level = m_levels[m_level];
    const double u = (x + OffsetX()) / LevelScale(), v = (y + OffsetY()) / LevelScale();
    // Negative positions are turned away before the conversion to unsigned, and column and row are
    // left as they were. Inside, level pixel 700 with tiles 256 wide gives column 2.
    if (u < 0 || v < 0 || u >= level.width || v >= level.height) return false;
    column = uint32_t(u) / level.tileWidth;
    row = uint32_t(v) / level.tileHeight;
    return true;
}
