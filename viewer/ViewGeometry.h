// The map viewer's arithmetic, apart from any drawing: the zoom, which stored level is drawn
// at it, which of that level's tiles the view needs and where each goes on the screen, and
// the picture point under a screen position.
//
// A stored level is drawn at its own scale, one screen pixel per level pixel. Between stored
// levels the next finer one is drawn scaled down, never below half its size, so that the
// tiles a view needs stay few whatever levels the file holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// One stored level's picture and tile grid.
struct LevelGrid {
    uint32_t zoom = 0;  // hundredths of a percent (10000 = 100 %)
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t tileWidth = 0;
    uint32_t tileHeight = 0;
    uint32_t tilesAcross = 0;
    uint32_t tilesDown = 0;
};

// A tile the view needs and where it goes.
struct TilePlace {
    uint32_t column = 0;
    uint32_t row = 0;
    // The part of the tile inside the level's picture, from its top-left corner.
    uint32_t sourceWidth = 0;
    uint32_t sourceHeight = 0;
    // On the screen; right and bottom are not included.
    int64_t left = 0;
    int64_t top = 0;
    int64_t right = 0;
    int64_t bottom = 0;
    bool operator==(const TilePlace&) const = default;
};

class CViewGeometry {
public:
    // levels: the stored levels, finest first; the first one is the whole picture at 100 %.
    explicit CViewGeometry(std::vector<LevelGrid> levels);

    // The view's size in screen pixels; the picture point at its centre stays.
    void SetViewSize(int64_t width, int64_t height);
    int64_t ViewWidth() const { return m_viewWidth; }
    int64_t ViewHeight() const { return m_viewHeight; }

    const std::vector<LevelGrid>& Levels() const { return m_levels; }
    double Zoom() const { return m_zoom; }         // screen pixels per picture pixel (1 = 100 %)
    size_t Level() const { return m_level; }       // the stored level drawn
    double LevelScale() const;                     // screen pixels per pixel of that level

    // The zooms that zooming in and out step through, largest first: the zoom list's values
    // that a stored level can show.
    std::vector<uint32_t> Stops() const;
    // Zooms to zoom (as Zoom()), brought to the nearest that a stored level can show, keeping
    // the picture point under screen position (x, y) there.
    void ZoomAt(double zoom, double x, double y);
    // To the next stop in or out; false when there is none.
    bool ZoomIn(double x, double y);
    bool ZoomOut(double x, double y);
    // Stored level index at its own scale, keeping the view's centre.
    void ShowLevel(size_t index);
    // The whole picture, centred, as large as the view allows (never above 100 %); as small
    // as the stored levels allow when it cannot fit.
    void Fit();
    // Moves the picture by (dx, dy) screen pixels, as far as its edges allow.
    void Pan(int64_t dx, int64_t dy);

    // The tiles of Level() that the view shows, the nearest to the view's centre first.
    std::vector<TilePlace> VisibleTiles() const;
    // Where Level()'s picture lies on the screen.
    void PictureRect(int64_t& left, int64_t& top, int64_t& right, int64_t& bottom) const;
    // The picture point at screen position (x, y), in pixels of the whole picture (100 %);
    // false when the position lies outside the picture.
    bool PicturePoint(double x, double y, double& pictureX, double& pictureY) const;
    // Tile of Level() at screen position (x, y); false outside the picture.
    bool TileAt(double x, double y, uint32_t& column, uint32_t& row) const;

private:
    // Whether a stored level can show zoom (it lies between half that level and the level).
    bool Shows(double zoom) const;
    size_t LevelFor(double zoom) const;
    void SetZoom(double zoom);
    // Picture pixels per pixel of the drawn level, across and down.
    double PictureUnitsX() const;
    double PictureUnitsY() const;
    // Screen position of the drawn level's pixel (0, 0), negated: whole screen pixels.
    int64_t OffsetX() const;
    int64_t OffsetY() const;
    void Clamp();

    std::vector<LevelGrid> m_levels;
    int64_t m_viewWidth = 0;
    int64_t m_viewHeight = 0;
    double m_zoom = 1;
    size_t m_level = 0;
    // The picture point at the view's centre, in pixels of the whole picture.
    double m_centreX = 0;
    double m_centreY = 0;
};
