// The map viewer on the offscreen platform: what it draws against the source and the decoded
// tiles, damaged tiles, panning and zooming by keys and wheel, the bounded tile cache, the
// real chart's first screen, and opening it from the main window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QSet>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "WindowTestFixture.h"
#include "core/tilemap_test_files.h"
#include "readers/ImageLoader.h"
#include "support/TestData.h"
#include "support/TileFormats.h"
#include "tilemap/TileMapReader.h"
#include "tilemap/TileMapWriter.h"
#include "viewer/MapCanvas.h"
#include "viewer/MapViewer.h"

namespace fs = std::filesystem;
using zmt2test::Rgb;

namespace {

using guitest::App;

constexpr int kWaitMs = 20000;

bool WriteMap(CxImage picture, const fs::path& path, const EncodingOptions& options = EncodingOptions{}) {
    CTileMapWriter writer(options, nullptr);
    return writer.Write(picture, path.string()).done();
}

uint8_t BlockIndex(uint32_t blockX, uint32_t blockY) { return uint8_t((blockX * 7 + blockY * 13) % 256); }

// 8-bit, made of 4 x 4 blocks of one palette colour each: every level down to 25 % holds the
// same colours, block for pixel.
CxImage BlockPicture(uint32_t width, uint32_t height) {
    CxImage p;
    p.Create(width, height, 8);
    for (int i = 0; i < 256; ++i) p.SetPaletteColor(uint8_t(i), uint8_t(i), uint8_t(255 - i), uint8_t(i * 37));
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) p.SetPixelIndex(x, height - 1 - y, BlockIndex(x / 4, y / 4));
    return p;
}

Rgb BlockColour(uint32_t blockX, uint32_t blockY) {
    const uint8_t i = BlockIndex(blockX, blockY);
    return Rgb{i, uint8_t(255 - i), uint8_t(i * 37)};
}

CxImage SmoothPicture(uint32_t width, uint32_t height) {
    CxImage p;
    p.Create(width, height, 24);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            p.SetPixelColor(x, height - 1 - y, CxPaletteEntry{uint8_t(x / 3 + y), uint8_t(y / 5), uint8_t(x / 6), 0});
    return p;
}

Rgb At(const QImage& image, int x, int y) {
    const QRgb c = image.pixel(x, y);
    return Rgb{uint8_t(qRed(c)), uint8_t(qGreen(c)), uint8_t(qBlue(c))};
}

// The decoded tiles of one level of a file, decoded apart from the product.
class DecodedLevel {
public:
    DecodedLevel(const std::vector<uint8_t>& file, int position) : m_file(file), m_level(zmt2test::Record(file, position)) {}
    const zmt2test::Level& Record() const { return m_level; }
    // Pixel (x, y) of the level's picture.
    Rgb At(uint32_t x, uint32_t y) {
        const uint32_t column = x / m_level.tileWidth, row = y / m_level.tileHeight;
        const uint64_t key = uint64_t(row) << 32 | column;
        auto it = m_tiles.find(key);
        if (it == m_tiles.end()) {
            const std::vector<uint8_t> bytes = zmt2test::TileBytes(m_file, m_level, row, column);
            zmt2test::Decoded d = bytes.size() > 3 && bytes[0] == 'G' ? zmt2test::DecodeGifDirect(bytes)
                                                                        : zmt2test::DecodeJpegDirect(bytes);
            EXPECT_TRUE(d.ok) << "tile " << column << "," << row;
            it = m_tiles.emplace(key, std::move(d)).first;
        }
        if (!it->second.ok) return Rgb{};
        return it->second.at(x % m_level.tileWidth, y % m_level.tileHeight);
    }

private:
    std::vector<uint8_t> m_file;
    zmt2test::Level m_level;
    std::map<uint64_t, zmt2test::Decoded> m_tiles;
};

class MapViewerTest : public ::testing::Test {
protected:
    void SetUp() override { App(); }

    // Opens a viewer whose map area is w x h and waits for its first screen.
    void Open(const fs::path& file, int w = 320, int h = 240) {
        Status status;
        viewer.reset(CMapViewer::Open(file.string(), nullptr, status));
        ASSERT_TRUE(viewer) << status.Message();
        canvas = viewer->Canvas();
        canvas->setFixedSize(w, h);
        viewer->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(viewer.get()));
        WaitForTiles();
    }
    void WaitForTiles() {
        ASSERT_TRUE(QTest::qWaitFor([&] { return canvas->Complete() && canvas->Tiles().Idle(); }, kWaitMs));
    }
    void Key(Qt::Key key, int times = 1) {
        for (int i = 0; i < times; ++i) QTest::keyClick(canvas, key);
        WaitForTiles();
    }
    // As far as the keys go towards the top-left, or the bottom-right.
    void ToTopLeft() { Key(Qt::Key_Left, 200), Key(Qt::Key_Up, 200); }
    void ToBottomRight() { Key(Qt::Key_Right, 200), Key(Qt::Key_Down, 200); }
    QImage Screen() { return canvas->grab().toImage(); }
    std::set<std::pair<uint32_t, uint32_t>> Visible() const {
        std::set<std::pair<uint32_t, uint32_t>> tiles;
        for (const TilePlace& p : canvas->Geometry().VisibleTiles()) tiles.insert({p.column, p.row});
        return tiles;
    }

    testdata::TempDir dir;
    std::unique_ptr<CMapViewer> viewer;
    CMapCanvas* canvas = nullptr;
};

// What the viewer draws at a stored level, one screen pixel for one level pixel, at the
// top-left and the bottom-right of the picture (whose edge tiles are cut there).
TEST_F(MapViewerTest, DrawsTheSourcePixelsAt100And25Percent) {
    const uint32_t width = 1448, height = 1124;  // edge tiles are cut at 100 % and at 25 %
    struct Case {
        const char* name;
        uint32_t encoder;
        bool blocks;  // the source's own pixels are expected; else the tiles decoded apart
        uint32_t colours = ColourCompatible;
    } cases[] = {
        {"gif from an 8-bit picture", EncoderGif, true},
        {"jpeg", EncoderJpeg, false},
        {"gif with a palette for each level", EncoderGif, false, ColourBest},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir / "map.zmt2";
        EncodingOptions settings;
        settings.EncoderCode = c.encoder;
        settings.ColourReduction = c.colours;
        ASSERT_TRUE(WriteMap(c.blocks ? BlockPicture(width, height) : SmoothPicture(width, height), file, settings));
        const std::vector<uint8_t> bytes = testdata::ReadFile(file);
        Open(file);
        struct Level {
            Qt::Key key;
            int position;
            uint32_t levelWidth, levelHeight;
            uint32_t pixelsPerBlock;  // level pixels across one block of the source
        } levels[] = {{Qt::Key_1, 0, width, height, 4}, {Qt::Key_2, 2, width / 4, height / 4, 1}};
        for (const Level& level : levels) {
            SCOPED_TRACE(level.position == 0 ? "100 %" : "25 %");
            Key(level.key);
            ASSERT_DOUBLE_EQ(canvas->Geometry().LevelScale(), 1);
            DecodedLevel decoded(bytes, level.position);
            for (bool bottomRight : {false, true}) {
                SCOPED_TRACE(bottomRight ? "bottom-right" : "top-left");
                bottomRight ? ToBottomRight() : ToTopLeft();
                const QImage screen = Screen();
                // Level pixel of screen pixel (0, 0).
                const uint32_t left = bottomRight ? level.levelWidth - 320 : 0;
                const uint32_t top = bottomRight ? level.levelHeight - 240 : 0;
                int wrong = 0;
                for (int y = 0; y < 240; ++y) {
                    for (int x = 0; x < 320; ++x) {
                        const uint32_t u = left + uint32_t(x), v = top + uint32_t(y);
                        const Rgb want = c.blocks ? BlockColour(u / level.pixelsPerBlock, v / level.pixelsPerBlock)
                                                  : decoded.At(u, v);
                        if (At(screen, x, y) != want && ++wrong < 5)
                            ADD_FAILURE() << "screen " << x << "," << y << " level pixel " << u << "," << v;
                    }
                }
                EXPECT_EQ(wrong, 0);
            }
        }
        viewer.reset();
    }
}


// A damaged tile shows as a red cross with its reason under the mouse; its neighbours show.
TEST_F(MapViewerTest, ADamagedTileShowsARedCrossAndItsReason) {
    const fs::path file = dir / "damaged.zmt2";
    ASSERT_TRUE(WriteMap(BlockPicture(640, 480), file));
    std::vector<uint8_t> bytes = testdata::ReadFile(file);
    const zmt2test::Level level = zmt2test::Record(bytes, 0);
    zmt2test::SetU32(bytes, level.indexOffset + 8 * (level.firstTileEntry + 1), 0xFFFFFF00u);  // tile 1, 0
    testdata::WriteFile(file, bytes);
    Open(file);
    Key(Qt::Key_1);
    ToTopLeft();
    const QImage screen = Screen();
    // Tile 1, 0 covers screen 160..319 x 0..159: its diagonals are red, its middle white.
    EXPECT_EQ(At(screen, 160 + 80, 80), (Rgb{220, 0, 0}));
    EXPECT_EQ(At(screen, 160 + 40, 40), (Rgb{220, 0, 0}));
    EXPECT_EQ(At(screen, 160 + 80, 40), (Rgb{255, 255, 255}));
    // Its neighbours hold the picture.
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{{10, 10}, {150, 150}, {200, 200}}) {
        EXPECT_EQ(At(screen, x, y), BlockColour(uint32_t(x) / 4, uint32_t(y) / 4)) << x << "," << y;
    }
    QTest::mouseMove(canvas, QPoint(200, 30));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !viewer->TileLabel()->text().isEmpty(); }, kWaitMs));
    EXPECT_EQ(viewer->TileLabel()->text(), "Tile 1, 0: the tile is damaged: it lies outside the file");
    QTest::mouseMove(canvas, QPoint(30, 200));
    EXPECT_TRUE(QTest::qWaitFor([&] { return viewer->TileLabel()->text().startsWith("Tile 0, 1: "); }, kWaitMs));
    EXPECT_TRUE(viewer->TileLabel()->text().endsWith(" bytes (784 shared), gif")) << viewer->TileLabel()->text().toStdString();
    EXPECT_EQ(viewer->PixelLabel()->text(), "Pixel 30, 200");
}

// Panning decodes the tiles that come into view and no other; the decoded tiles kept stay
// within the cache's bound however much of the map has been seen.
TEST_F(MapViewerTest, PanningDecodesOnlyNewTilesAndTheCacheStaysBounded) {
    const fs::path file = dir / "large.zmt2";
    EncodingOptions settings;
    settings.FrameSizeX = settings.FrameSizeY = 512;  // a megabyte a tile once decoded
    settings.ZoomLevelsMask = 0;
    ASSERT_TRUE(WriteMap(BlockPicture(512 * 9, 512 * 8), file, settings));
    Open(file, 1024, 768);
    Key(Qt::Key_1);
    ToTopLeft();
    const qint64 tileBytes = 512 * 512 * 4;
    // Each step decodes the tiles in view that were not at hand before it, and no other.
    auto cached = [&] {
        std::set<std::pair<uint32_t, uint32_t>> tiles;
        for (uint32_t row = 0; row < 8; ++row)
            for (uint32_t column = 0; column < 9; ++column)
                if (canvas->Tiles().Find(TileKey{0, column, row})) tiles.insert({column, row});
        return tiles;
    };
    int stepsWithNewTiles = 0;
    for (Qt::Key key : {Qt::Key_Right, Qt::Key_Down, Qt::Key_Right, Qt::Key_Left, Qt::Key_Up, Qt::Key_Right}) {
        SCOPED_TRACE(key);
        const std::set<std::pair<uint32_t, uint32_t>> before = cached();
        const int decodes = canvas->Tiles().DecodeCount();
        Key(key, 2);
        size_t newTiles = 0;
        for (const auto& tile : Visible()) newTiles += before.count(tile) ? 0 : 1;
        EXPECT_EQ(size_t(canvas->Tiles().DecodeCount() - decodes), newTiles);
        stepsWithNewTiles += newTiles > 0;
    }
    // At least two steps reach tiles never in view before; a third may find its tiles decoded
    // already when the viewer drew them on the way to the top-left on a busy machine.
    EXPECT_GE(stepsWithNewTiles, 2);

    // All 72 tiles (72 MB decoded) at 50 %, a view at a time: the cache keeps no more than
    // its bound, and full up to it.
    Key(Qt::Key_Minus);
    ToTopLeft();
    std::set<std::pair<uint32_t, uint32_t>> seen = Visible();
    for (int row = 0; row < 10 && seen.size() < 72; ++row) {
        for (int step = 0; step < 14; ++step) {
            Key(row % 2 ? Qt::Key_Left : Qt::Key_Right);
            for (const auto& tile : Visible()) seen.insert(tile);
            ASSERT_LE(canvas->Tiles().CacheBytes(), CTileSource::kCacheBytes);
        }
        Key(Qt::Key_Down);
        for (const auto& tile : Visible()) seen.insert(tile);
    }
    EXPECT_EQ(seen.size(), 72u);
    EXPECT_GE(canvas->Tiles().DecodeCount(), 72);
    EXPECT_EQ(canvas->Tiles().CacheLimit(), CTileSource::kCacheBytes);
    EXPECT_GT(canvas->Tiles().CacheBytes(), CTileSource::kCacheBytes - 4 * tileBytes);
}

TEST_F(MapViewerTest, KeysAndTheWheelZoomAndPan) {
    const fs::path file = dir / "keys.zmt2";
    ASSERT_TRUE(WriteMap(BlockPicture(3000, 2000), file));  // levels 100, 25, 10, 5, 2 and 1 %
    Open(file);
    EXPECT_EQ(viewer->windowTitle(), "keys.zmt2");
    // Opened fitted: the whole map, centred.
    int64_t left, top, right, bottom;
    canvas->Geometry().PictureRect(left, top, right, bottom);
    EXPECT_TRUE(left >= 0 && top >= 0 && right <= 320 && bottom <= 240) << left << " " << top << " " << right << " " << bottom;
    EXPECT_TRUE(right - left == 320 || bottom - top == 240 || canvas->Geometry().Level() > 0);

    // 1 to 6: the stored levels in order; 7: none more.
    const double levels[] = {1, 0.25, 0.1, 0.05, 0.02, 0.01};
    for (int i = 0; i < 6; ++i) {
        Key(Qt::Key(Qt::Key_1 + i));
        EXPECT_DOUBLE_EQ(canvas->Geometry().Zoom(), levels[i]) << i + 1;
        EXPECT_DOUBLE_EQ(canvas->Geometry().LevelScale(), 1) << i + 1;
    }
    Key(Qt::Key_7);
    EXPECT_DOUBLE_EQ(canvas->Geometry().Zoom(), 0.01);
    EXPECT_EQ(viewer->ZoomLabel()->text(), "Zoom 1 %");

    Key(Qt::Key_1);
    Key(Qt::Key_Minus);
    EXPECT_DOUBLE_EQ(canvas->Geometry().Zoom(), 0.5);
    EXPECT_EQ(viewer->ZoomLabel()->text(), "Zoom 50 % (the 100 % level scaled)");
    Key(Qt::Key_Plus);
    EXPECT_DOUBLE_EQ(canvas->Geometry().Zoom(), 1);
    Key(Qt::Key_Home);
    canvas->Geometry().PictureRect(left, top, right, bottom);
    EXPECT_TRUE(left >= 0 && top >= 0 && right <= 320 && bottom <= 240);

    // The wheel keeps the picture point under the mouse.
    Key(Qt::Key_2);
    const QPointF at(100, 60);
    double beforeX, beforeY, afterX, afterY;
    ASSERT_TRUE(canvas->Geometry().PicturePoint(at.x(), at.y(), beforeX, beforeY));
    for (int delta : {120, -120}) {
        QWheelEvent wheel(at, canvas->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(canvas, &wheel);
        WaitForTiles();
        ASSERT_TRUE(canvas->Geometry().PicturePoint(at.x(), at.y(), afterX, afterY));
        const double pixel = 1 / canvas->Geometry().Zoom() + 4;
        EXPECT_NEAR(afterX, beforeX, pixel) << delta;
        EXPECT_NEAR(afterY, beforeY, pixel) << delta;
    }
    EXPECT_DOUBLE_EQ(canvas->Geometry().Zoom(), 0.25);  // 25 -> 50 -> 25 %

    // Dragging moves the picture with the mouse.
    Key(Qt::Key_1);
    ASSERT_TRUE(canvas->Geometry().PicturePoint(200, 150, beforeX, beforeY));
    QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier, QPoint(200, 150));
    QTest::mouseMove(canvas, QPoint(150, 120));
    QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier, QPoint(150, 120));
    ASSERT_TRUE(canvas->Geometry().PicturePoint(150, 120, afterX, afterY));
    EXPECT_DOUBLE_EQ(afterX, beforeX);
    EXPECT_DOUBLE_EQ(afterY, beforeY);

    // G: the tile grid over the map.
    ToTopLeft();
    EXPECT_NE(At(Screen(), 160, 50), (Rgb{255, 0, 255}));
    Key(Qt::Key_G);
    EXPECT_TRUE(canvas->GridShown());
    EXPECT_EQ(At(Screen(), 160, 50), (Rgb{255, 0, 255}));
    EXPECT_EQ(At(Screen(), 50, 159), (Rgb{255, 0, 255}));
    Key(Qt::Key_G);
    EXPECT_NE(At(Screen(), 160, 50), (Rgb{255, 0, 255}));
}

TEST_F(MapViewerTest, AFileThatCannotBeShownGivesItsReason) {
    Status status;
    std::unique_ptr<CMapViewer> none(CMapViewer::Open((dir / "missing.zmt2").string(), nullptr, status));
    EXPECT_FALSE(none);
    EXPECT_EQ(status.reason(), Reason::System);
    testdata::WriteFile(dir / "junk.zmt2", std::vector<uint8_t>(2000, 'x'));
    none.reset(CMapViewer::Open((dir / "junk.zmt2").string(), nullptr, status));
    EXPECT_FALSE(none);
    EXPECT_EQ(status.Message(), "not a ZMT2 file the reader accepts: it does not start with \"OVGM\"");
}

// The real chart converted with the default settings: the first screen comes quickly and is
// right, and the keys reach its last tile.
TEST_F(MapViewerTest, TheRealChartsFirstScreenAndItsLastTile) {
    const fs::path file = dir / "NZ61401.zmt2";
    {
        CxImage chart;
        ASSERT_TRUE(LoadImageFile(testdata::Path("NZ61401.KAP").string(), chart, nullptr));
        ASSERT_TRUE(WriteMap(std::move(chart), file));
    }
    const std::vector<uint8_t> bytes = testdata::ReadFile(file);

    QElapsedTimer clock;
    clock.start();
    Open(file, 1000, 700);
    const QImage first = Screen();
    const qint64 firstScreenMs = clock.elapsed();
    std::printf("first screen of the chart, %d tiles: %lld ms\n", int(canvas->Geometry().VisibleTiles().size()),
                (long long)firstScreenMs);
    EXPECT_LT(firstScreenMs, 2000);  // 0.2 s is the aim on an idle machine; this leaves room for a busy one

    // Fitted from the 10 % level scaled a little: each screen pixel near the level pixel it
    // shows, and far from the picture one tile over.
    const CViewGeometry& view = canvas->Geometry();
    const int position = canvas->Geometry().Levels()[view.Level()].zoom == 1000 ? 3 : -1;
    ASSERT_EQ(position, 3);
    DecodedLevel level(bytes, position);
    int64_t left, top, right, bottom;
    view.PictureRect(left, top, right, bottom);
    auto meanError = [&](uint32_t shift) {
        double error = 0;
        int count = 0;
        for (int64_t y = std::max<int64_t>(top, 0) + 2; y < std::min<int64_t>(bottom, 700) - 2; y += 3)
            for (int64_t x = std::max<int64_t>(left, 0) + 2; x < std::min<int64_t>(right, 1000) - 2; x += 3) {
                const uint32_t u = uint32_t((x - left) / view.LevelScale()), v = uint32_t((y - top) / view.LevelScale());
                if (u + shift >= view.Levels()[view.Level()].width) continue;
                const Rgb a = At(first, int(x), int(y)), b = level.At(u + shift, v);
                error += std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
                ++count;
            }
        return error / (3 * count);
    };
    const double error = meanError(0), misplaced = meanError(160);
    std::printf("first screen: mean error %.1f, %.1f one tile over\n", error, misplaced);
    EXPECT_LT(error, 12);
    EXPECT_GT(misplaced, 3 * error);

    // 100 %, then to the bottom-right corner by the keys: the last tile shows, decoded, its
    // pixels those of the file.
    Key(Qt::Key_1);
    ToBottomRight();
    const LevelGrid& whole = view.Levels()[0];
    const std::set<std::pair<uint32_t, uint32_t>> visible = Visible();
    EXPECT_TRUE(visible.count({whole.tilesAcross - 1, whole.tilesDown - 1}));
    const DecodedTile* last = canvas->Tiles().Find(TileKey{0, whole.tilesAcross - 1, whole.tilesDown - 1});
    ASSERT_TRUE(last);
    EXPECT_FALSE(last->image.isNull()) << last->failure.toStdString();
    DecodedLevel full(bytes, 0);
    const QImage corner = Screen();
    int wrong = 0;
    for (int y = 0; y < 700; ++y)
        for (int x = 0; x < 1000; ++x)
            wrong += At(corner, x, y) != full.At(whole.width - 1000 + uint32_t(x), whole.height - 700 + uint32_t(y));
    EXPECT_EQ(wrong, 0);
}

// From the main window: F3 on a focused ZMT2 file and "View map" in the list's menu open a
// viewer window; a file that cannot be shown is reported with its reason.
class ViewFromWindowTest : public guitest::WindowTest {
protected:
    std::vector<CMapViewer*> Viewers() const {
        std::vector<CMapViewer*> viewers;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* v = qobject_cast<CMapViewer*>(w); v && v->isVisible()) viewers.push_back(v);
        return viewers;
    }
    void CloseViewers() {
        for (CMapViewer* v : Viewers()) v->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

TEST_F(ViewFromWindowTest, F3AndTheListsMenuOpenAViewer) {
    ASSERT_TRUE(WriteMap(BlockPicture(300, 200), Folder("chart.zmt2")));
    SavePicture("chart.png", BlockPicture(30, 20), ImageTypePng);
    testdata::WriteFile(Folder("broken.zmt2"), std::vector<uint8_t>(100, 0));
    OpenMapsFolder();

    Focus("chart.png");
    QTest::keyClick(dlg->m_fileList, Qt::Key_F3);
    EXPECT_TRUE(Viewers().empty());

    Focus("chart.zmt2");
    QTest::keyClick(dlg->m_fileList, Qt::Key_F3);
    ASSERT_EQ(Viewers().size(), 1u);
    EXPECT_EQ(Viewers()[0]->windowTitle(), "chart.zmt2");
    EXPECT_TRUE(Viewers()[0]->isWindow());
    CloseViewers();
    EXPECT_TRUE(Viewers().empty());

    Focus("broken.zmt2");
    QTest::keyClick(dlg->m_fileList, Qt::Key_F3);
    EXPECT_TRUE(Viewers().empty());
    ASSERT_EQ(prompt.records.size(), 1u);
    EXPECT_EQ(prompt.records[0].text, "Error loading file broken.zmt2!\nnot a ZMT2 file the reader accepts: it does not "
                                      "start with \"OVGM\"");
    EXPECT_EQ(prompt.records[0].caption, "Information");

    // The menu of the item under the mouse: "View map" only for ZMT2 files.
    auto menuOn = [&](const std::string& name, bool choose) {
        bool enabled = false;
        QTimer::singleShot(0, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu) return;
            QAction* view = menu->actions().value(0);
            enabled = view && view->isEnabled() && view->text().startsWith("View map");
            if (choose && enabled) view->trigger();
            menu->close();
        });
        const QRect item = dlg->m_fileList->visualRect(dlg->m_fileList->model()->index(IndexOf(name), 0));
        emit dlg->m_fileList->customContextMenuRequested(item.center());
        return enabled;
    };
    EXPECT_FALSE(menuOn("chart.png", true));
    EXPECT_TRUE(Viewers().empty());
    EXPECT_TRUE(menuOn("chart.zmt2", true));
    ASSERT_EQ(Viewers().size(), 1u);
    EXPECT_EQ(Viewers()[0]->windowTitle(), "chart.zmt2");
    // The viewer reads its file by its whole name: another folder in the window changes nothing.
    dlg->ChangeFolder(config.path().string());
    CMapViewer* viewer = Viewers()[0];
    QTest::keyClick(viewer->Canvas(), Qt::Key_1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return viewer->Canvas()->Complete() && viewer->Canvas()->Tiles().Idle(); }, kWaitMs));
    for (const TilePlace& p : viewer->Canvas()->Geometry().VisibleTiles()) {
        const DecodedTile* tile = viewer->Canvas()->Tiles().Find(TileKey{0, p.column, p.row});
        ASSERT_TRUE(tile);
        EXPECT_FALSE(tile->image.isNull()) << tile->failure.toStdString();
    }
    CloseViewers();
}

}  // namespace
