// The map viewer's arithmetic: zoom stops, the level drawn at each zoom, which tiles a view
// needs and where they go, panning to the edges, zooming about a point, fitting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "viewer/ViewGeometry.h"

namespace {

// A level of a picture of w x h at zoom, with tiles of side x side.
LevelGrid Level(uint32_t zoom, uint32_t w, uint32_t h, uint32_t side = 100) {
    // (n - 1) / side + 1 rounds up without counting an extra tile on exact multiples: 530 gives 6
    // columns, 1000 gives 10. Width and height must be at least 1, since 0 - 1 wraps in unsigned
    // arithmetic. Zoom is in hundredths of a percent, so 10000 is 100 %.
    return LevelGrid{zoom, w, h, side, side, (w - 1) / side + 1, (h - 1) / side + 1};
}

// The stored levels of a 1000 x 700 picture with the default zoom levels (no 50 %).
std::vector<LevelGrid> DefaultLevels() {
    // Ordered from finest to coarsest; the tests rely on these indices, with 0 for 100 %, 1 for 25
    // % and 5 for 1 %.
    return {Level(10000, 1000, 700), Level(2500, 250, 175), Level(1000, 100, 70),
            Level(500, 50, 35),      Level(200, 20, 14),    Level(100, 10, 7)};
}

// Derives level sizes from a 1000 x 700 picture: zoom 500 gives 50 x 35. For the zooms used here
// the divisions leave no remainder.
std::vector<LevelGrid> Zooms(std::vector<uint32_t> zooms) {
    std::vector<LevelGrid> levels;
    for (uint32_t zoom : zooms) levels.push_back(Level(zoom, 1000 * zoom / 10000, 700 * zoom / 10000));
    return levels;
}

// Sets the view size at once, because centring, pan limits and visible tiles depend on it as well
// as on the levels.
CViewGeometry View(std::vector<LevelGrid> levels, int64_t w, int64_t h) {
    CViewGeometry view(std::move(levels));
    view.SetViewSize(w, h);
    return view;
}

constexpr int64_t kFar = 1000000;  // a pan that reaches any edge

// A zoom z is a stop when some stored level lies between z and 2z. With 10000 and 100 stored, 5000
// qualifies as half of 10000, but 2500 would need a level from 2500 to 5000. The list ends at 1 %:
// half of the level 100 is not offered as a further stop.
TEST(ViewGeometry, StopsAreTheZoomsAStoredLevelShowsAtHalfItsSizeOrMore) {
    struct Case {
        std::vector<uint32_t> stored;
        std::vector<uint32_t> stops;
    } cases[] = {
        {{10000}, {10000, 5000}},
        {{10000, 2500, 1000, 500, 200, 100}, {10000, 5000, 2500, 1000, 500, 200, 100}},
        {{10000, 5000, 2500, 1000, 500, 200, 100}, {10000, 5000, 2500, 1000, 500, 200, 100}},
        {{10000, 100}, {10000, 5000, 100}},
        {{10000, 1000}, {10000, 5000, 1000, 500}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.stored));
        EXPECT_EQ(View(Zooms(c.stored), 400, 300).Stops(), c.stops);
    }
}

// Asking for 0.2 uses the 25 % level reduced by 0.2 / 0.25 = 0.8. Asking for 0.4 would reduce the
// 100 % level to 0.4, below the limit of one half, so the zoom falls to 0.25. With nothing but 100
// % stored there is no lower level to fall to, and 0.3 is raised to 0.5.
TEST(ViewGeometry, AZoomIsDrawnFromTheNextFinerStoredLevel) {
    struct Case {
        std::vector<uint32_t> stored;
        double asked;
        double zoom;
        size_t level;
        // The shown zoom divided by the drawn level's own zoom; it stays between 0.5 and 1 in
        // these cases.
        double levelScale;
    } cases[] = {
        {{10000, 2500, 1000, 500, 200, 100}, 1, 1, 0, 1},
        {{10000, 2500, 1000, 500, 200, 100}, 0.5, 0.5, 0, 0.5},
        {{10000, 2500, 1000, 500, 200, 100}, 0.25, 0.25, 1, 1},
        {{10000, 2500, 1000, 500, 200, 100}, 0.2, 0.2, 1, 0.8},
        {{10000, 2500, 1000, 500, 200, 100}, 0.1, 0.1, 2, 1},
        {{10000, 2500, 1000, 500, 200, 100}, 0.07, 0.07, 2, 0.7},
        {{10000, 2500, 1000, 500, 200, 100}, 0.005, 0.005, 5, 0.5},
        // Below half the coarsest level: as small as it goes.
        {{10000, 2500, 1000, 500, 200, 100}, 0.001, 0.005, 5, 0.5},
        // Above 100 %: 100 %.
        {{10000, 2500, 1000, 500, 200, 100}, 2, 1, 0, 1},
        // No level shows it at half its size or more: the largest zoom below that one does.
        {{10000, 1000}, 0.3, 0.1, 1, 1},
        {{10000, 2500, 1000, 500, 200, 100}, 0.4, 0.25, 1, 1},
        {{10000}, 0.3, 0.5, 0, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << testing::PrintToString(c.stored) << " asked " << c.asked);
        CViewGeometry view = View(Zooms(c.stored), 400, 300);
        // The point is the centre of the 400 x 300 view; the checks below concern zoom and level,
        // not position.
        view.ZoomAt(c.asked, 200, 150);
        EXPECT_DOUBLE_EQ(view.Zoom(), c.zoom);
        EXPECT_EQ(view.Level(), c.level);
        EXPECT_DOUBLE_EQ(view.LevelScale(), c.levelScale);
    }
}

TEST(ViewGeometry, ZoomingStepsThroughTheStopsAndKeys1To7JumpToTheStoredLevels) {
    CViewGeometry view = View(DefaultLevels(), 400, 300);
    // Fixes the starting zoom at 100 %, so that the steps out begin from the first stop.
    view.ShowLevel(0);
    std::vector<double> out = {view.Zoom()};
    while (view.ZoomOut(10, 10)) out.push_back(view.Zoom());
    // Vector equality compares doubles exactly, so the zooms must be the very values of these
    // literals, not merely close. The leading 1 was recorded before the first step.
    EXPECT_EQ(out, (std::vector<double>{1, 0.5, 0.25, 0.1, 0.05, 0.02, 0.01}));
    std::vector<double> in;
    while (view.ZoomIn(10, 10)) in.push_back(view.Zoom());
    // Starts at 0.02 because the view already stood at 0.01 and the zoom is recorded after a
    // successful step. Both loops end when the step returns false at the last stop.
    EXPECT_EQ(in, (std::vector<double>{0.02, 0.05, 0.1, 0.25, 0.5, 1}));

    // Indices count stored levels, not stops: 50 % is a stop here but has no level of its own, so
    // index 1 is 25 %. A stored level is shown at scale 1.
    for (size_t level = 0; level < 6; ++level) {
        view.ShowLevel(level);
        EXPECT_EQ(view.Level(), level);
        EXPECT_DOUBLE_EQ(view.LevelScale(), 1);
    }
    view.ShowLevel(6);  // no seventh stored level: nothing changes
    EXPECT_EQ(view.Level(), 5u);
}

// A 530 x 310 picture in tiles of 100 (6 x 4, the last column 30 wide, the last row 10
// high) in a view of 250 x 150.
TEST(ViewGeometry, VisibleTilesAtEachLevelAndOffset) {
    // One expected tile: its source size is in pixels of the level, while its edges are in view
    // pixels and may lie outside the view.
    struct Spot {
        uint32_t column, row, sourceWidth, sourceHeight;
        int64_t left, top, right, bottom;
    };
    struct Case {
        const char* name;
        double zoom;
        int64_t panX, panY;    // after the zoom, from the picture's centre
        int64_t moveX, moveY;  // then
        // Both ends are inclusive. At 50 % from the top-left, tiles are 50 wide, so columns 0 to 4
        // fill 250 pixels; column 5 would start exactly at the view's right edge and is left out.
        uint32_t firstColumn, lastColumn, firstRow, lastRow;
        std::vector<Spot> spots;
    } cases[] = {
        {"100 % at the top-left", 1, kFar, kFar, 0, 0, 0, 2, 0, 1,
         {{0, 0, 100, 100, 0, 0, 100, 100}, {2, 1, 100, 100, 200, 100, 300, 200}}},
        {"100 % moved by 30, 20 from the top-left", 1, kFar, kFar, -30, -20, 0, 2, 0, 1,
         {{0, 0, 100, 100, -30, -20, 70, 80}, {2, 1, 100, 100, 170, 80, 270, 180}}},
        {"100 % at the bottom-right: edge tiles cut", 1, -kFar, -kFar, 0, 0, 2, 5, 1, 3,
         {{2, 1, 100, 100, -80, -60, 20, 40}, {5, 3, 30, 10, 220, 140, 250, 150}, {5, 1, 30, 100, 220, -60, 250, 40}}},
        {"50 % at the top-left", 0.5, kFar, kFar, 0, 0, 0, 4, 0, 2,
         {{0, 0, 100, 100, 0, 0, 50, 50}, {4, 2, 100, 100, 200, 100, 250, 150}}},
        {"50 % at the bottom-right", 0.5, -kFar, -kFar, 0, 0, 0, 5, 0, 3,
         {{0, 0, 100, 100, -15, -5, 35, 45}, {5, 3, 30, 10, 235, 145, 250, 150}}},
    };
    // At 100 % in the bottom-right corner the picture starts at 250 - 530 = -280 and 150 - 310 =
    // -160. Column 2 then spans -80 to 20 and is the first one visible, while column 5 spans 220
    // to 250. At 50 % the picture is 265 x 155 and starts at -15, -5.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CViewGeometry view = View({Level(10000, 530, 310)}, 250, 150);
        // Zooming comes first because the pan limits depend on the picture's size at that zoom.
        view.ZoomAt(c.zoom, 0, 0);
        view.Pan(c.panX, c.panY);
        // Has to be a separate call: the first pan stops at the corner and this one moves away
        // from it. Added together, kFar - 30 would still end at the corner.
        view.Pan(c.moveX, c.moveY);
        const std::vector<TilePlace> places = view.VisibleTiles();
        // The visible tiles form a full rectangle of columns and rows: columns 2 to 5 and rows 1
        // to 3 make 4 * 3 = 12.
        ASSERT_EQ(places.size(), size_t(c.lastColumn - c.firstColumn + 1) * (c.lastRow - c.firstRow + 1));
        for (const TilePlace& p : places) {
            EXPECT_TRUE(p.column >= c.firstColumn && p.column <= c.lastColumn && p.row >= c.firstRow &&
                        p.row <= c.lastRow)
                << p.column << "," << p.row;
        }
        // Searched for rather than looked up by index, because the list is ordered by distance
        // from the view's centre, not by row and column.
        for (const Spot& s : c.spots) {
            const TilePlace want{s.column, s.row, s.sourceWidth, s.sourceHeight, s.left, s.top, s.right, s.bottom};
            EXPECT_NE(std::find(places.begin(), places.end(), want), places.end()) << s.column << "," << s.row;
        }
        // Neighbours share their edges: no gap, no overlap.
        for (const TilePlace& a : places) {
            for (const TilePlace& b : places) {
                if (b.row == a.row && b.column == a.column + 1) {
                    EXPECT_EQ(a.right, b.left);
                }
                if (b.column == a.column && b.row == a.row + 1) {
                    EXPECT_EQ(a.bottom, b.top);
                }
            }
        }
    }
}

TEST(ViewGeometry, TilesNearestTheViewsCentreComeFirst) {
    CViewGeometry view = View({Level(10000, 2050, 2030)}, 450, 350);
    const std::vector<TilePlace> places = view.VisibleTiles();
    ASSERT_GT(places.size(), 4u);
    // Measures from the middle of a tile's rectangle to the middle of the 450 x 350 view. Dividing
    // by 2.0 keeps half pixels, which integer division would lose.
    auto distance = [&](const TilePlace& p) {
        return std::hypot((p.left + p.right) / 2.0 - 225, (p.top + p.bottom) / 2.0 - 175);
    };
    // Equal distances are accepted, so the order among equally near tiles is left open.
    for (size_t i = 1; i < places.size(); ++i) EXPECT_LE(distance(places[i - 1]), distance(places[i])) << i;
    // The centre of the view lies in the first tile.
    EXPECT_TRUE(places[0].left <= 225 && places[0].right > 225 && places[0].top <= 175 && places[0].bottom > 175);
}

// A positive pan moves the picture right and down, which brings its top-left into view. An axis on
// which the picture is smaller than the view ignores panning: a width of 200 in 250 leaves (250 -
// 200) / 2 = 25 on either side.
TEST(ViewGeometry, PanningStopsAtThePicturesEdgesAndASmallPictureStaysCentred) {
    struct Case {
        const char* name;
        uint32_t width, height;
        int64_t panX, panY;
        int64_t left, top, right, bottom;
    } cases[] = {
        {"to the top-left", 530, 310, kFar, kFar, 0, 0, 530, 310},
        {"to the bottom-right", 530, 310, -kFar, -kFar, 250 - 530, 150 - 310, 250, 150},
        {"right only", 530, 310, -kFar, 0, 250 - 530, 75 - 155, 250, 75 + 155},
        {"narrower than the view", 200, 310, -kFar, -kFar, 25, 150 - 310, 225, 150},
        {"smaller than the view", 100, 60, kFar, -kFar, 75, 45, 175, 105},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CViewGeometry view = View({Level(10000, c.width, c.height)}, 250, 150);
        // Sets the scale to 1, so that the expected rectangles have the picture's own width and
        // height.
        view.ShowLevel(0);
        view.Pan(c.panX, c.panY);
        int64_t left, top, right, bottom;
        view.PictureRect(left, top, right, bottom);
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(top, c.top);
        EXPECT_EQ(right, c.right);
        EXPECT_EQ(bottom, c.bottom);
    }
}

// The picture point under the mouse stays under it, to within one pixel of the coarser of
// the two levels drawn.
TEST(ViewGeometry, ZoomingKeepsThePointUnderTheMouse) {
    // Large enough to cover the 400 x 300 view at each zoom used, exactly so at 10 %. The zooms
    // out in these cases do not run into an edge, which would shift the point under the mouse.
    std::vector<LevelGrid> levels = {Level(10000, 4000, 3000), Level(2500, 1000, 750), Level(1000, 400, 300)};
    struct Case {
        double from, to, x, y;
    } cases[] = {
        {1, 0.5, 50, 40}, {0.5, 1, 50, 40}, {1, 0.25, 390, 10}, {0.25, 1, 200, 150}, {0.5, 0.25, 333, 222},
        {0.25, 0.5, 10, 290}, {0.1, 0.5, 17, 280},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " to " << c.to << " at " << c.x << "," << c.y);
        CViewGeometry view = View(levels, 400, 300);
        view.ZoomAt(c.from, 200, 150);
        double beforeX, beforeY, afterX, afterY;
        ASSERT_TRUE(view.PicturePoint(c.x, c.y, beforeX, beforeY));
        view.ZoomAt(c.to, c.x, c.y);
        // Stops the case if the zoom was replaced by another one, since the tolerance below is
        // computed from the requested zooms.
        ASSERT_DOUBLE_EQ(view.Zoom(), c.to);
        ASSERT_TRUE(view.PicturePoint(c.x, c.y, afterX, afterY));
        // In picture pixels: at 0.25 one view pixel covers 4 of them, so going from 1 to 0.25
        // allows a difference of 4.
        const double pixel = 1 / std::min(c.from, c.to);
        EXPECT_NEAR(afterX, beforeX, pixel);
        EXPECT_NEAR(afterY, beforeY, pixel);
    }
}

// A 1000 x 700 picture in 400 x 300 needs min(0.4, 0.428...) = 0.4. With a 50 % level that is
// reachable at scale 0.8; without one it would need 100 % at less than half size, so 0.25 is used.
// A small picture is not enlarged beyond 100 %.
TEST(ViewGeometry, FitShowsTheWholePictureAsLargeAsTheStoredLevelsAllow) {
    struct Case {
        const char* name;
        std::vector<LevelGrid> levels;
        double zoom;
        // False where even the smallest reachable zoom is too large: 10000 x 7000 at 0.5 is still
        // 5000 x 3500.
        bool whole;
    } cases[] = {
        {"all levels", {Level(10000, 1000, 700), Level(5000, 500, 350), Level(2500, 250, 175)}, 0.4, true},
        {"no 50 % level", DefaultLevels(), 0.25, true},
        {"smaller than the view", {Level(10000, 100, 70)}, 1, true},
        {"only 100 % of a large picture", {Level(10000, 10000, 7000)}, 0.5, false},
        {"100 % and 1 %", {Level(10000, 1000, 700), Level(100, 10, 7)}, 0.01, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CViewGeometry view = View(c.levels, 400, 300);
        view.ShowLevel(0);
        // Moves the picture off centre first, so the checks below show that Fit resets the
        // position as well as the zoom.
        view.Pan(-kFar, kFar);
        view.Fit();
        EXPECT_DOUBLE_EQ(view.Zoom(), c.zoom);
        int64_t left, top, right, bottom;
        view.PictureRect(left, top, right, bottom);
        // Centred, to within a pixel.
        EXPECT_LE(std::abs((left + right) - 400), 1);
        // For a centred picture, top plus bottom is twice the view's middle, 300; an odd amount of
        // spare space can put the sum off by one.
        EXPECT_LE(std::abs((top + bottom) - 300), 1);
        EXPECT_EQ(left >= 0 && top >= 0 && right <= 400 && bottom <= 300, c.whole);
    }
}

// With the picture at the view's top-left, the picture position is the view position divided by
// the zoom: 10, 60 at 0.5 gives 20, 120. Tiles are counted in pixels of the drawn level, so at 25
// % view x 100 is picture x 400 but already column 1. At 10 % the 100 x 70 picture is centred at
// 75, 40, so 125, 75 gives 50 / 0.1 = 500 and 35 / 0.1 = 350.
TEST(ViewGeometry, PictureAndTileUnderAScreenPosition) {
    struct Case {
        const char* name;
        double zoom;
        double x, y;
        bool inside;
        double pictureX, pictureY;
        uint32_t column, row;
    } cases[] = {
        {"100 %: first pixel", 1, 0, 0, true, 0, 0, 0, 0},
        {"100 %: last pixel of the first tile", 1, 99.5, 99, true, 99.5, 99, 0, 0},
        {"100 %: first pixel of the next tile", 1, 100, 0, true, 100, 0, 1, 0},
        {"100 %: bottom-right of the view", 1, 249, 149, true, 249, 149, 2, 1},
        {"50 % from the 100 % level", 0.5, 10, 60, true, 20, 120, 0, 1},
        {"25 % level", 0.25, 10, 30, true, 40, 120, 0, 0},
        {"25 % level, second tile", 0.25, 100, 30, true, 400, 120, 1, 0},
        {"10 % level: left of the centred picture", 0.1, 10, 75, false, 0, 0, 0, 0},
        {"10 % level: inside it", 0.1, 125, 75, true, 500, 350, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CViewGeometry view = View(DefaultLevels(), 250, 150);
        view.ZoomAt(c.zoom, 0, 0);
        // Brings the picture's corner to the view's corner where the picture is large enough; at
        // 10 % it stays centred.
        view.Pan(kFar, kFar);
        // Start values that match no expected result, so an output left unwritten fails the
        // comparison.
        double x = -1, y = -1;
        uint32_t column = 99, row = 99;
        EXPECT_EQ(view.PicturePoint(c.x, c.y, x, y), c.inside);
        EXPECT_EQ(view.TileAt(c.x, c.y, column, row), c.inside);
        // Outside the picture just the false results are checked; the outputs have no expected
        // values there.
        if (!c.inside) continue;
        EXPECT_DOUBLE_EQ(x, c.pictureX);
        EXPECT_DOUBLE_EQ(y, c.pictureY);
        EXPECT_EQ(column, c.column);
        EXPECT_EQ(row, c.row);
    }
}

TEST(ViewGeometry, ResizingKeepsTheCentreAndTheEdges) {
    CViewGeometry view = View({Level(10000, 2000, 1500)}, 400, 300);
    view.ShowLevel(0);
    double x, y;
    ASSERT_TRUE(view.PicturePoint(200, 150, x, y));
    view.SetViewSize(600, 200);
    double after, afterY;
    // The view's centre moves from 200, 150 to 300, 100 with the resize, so the same picture point
    // is looked up at the new centre.
    ASSERT_TRUE(view.PicturePoint(300, 100, after, afterY));
    EXPECT_NEAR(after, x, 1);
    EXPECT_NEAR(afterY, y, 1);
    view.Pan(-kFar, -kFar);
    // Keeping the centre alone would not do here: the picture's right edge would lie at 400 + 300
    // = 700 and its bottom at 300 + 100 = 400, leaving a gap, so the edge limit has to be applied
    // again after the resize.
    view.SetViewSize(800, 600);  // larger: the bottom-right edge stays at the view's
    int64_t left, top, right, bottom;
    view.PictureRect(left, top, right, bottom);
    EXPECT_EQ(right, 800);
    EXPECT_EQ(bottom, 600);
}

}  // namespace
