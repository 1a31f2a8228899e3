// The preview pane on the offscreen platform: the fitting rule, the white centred canvas,
// the 500 ms restartable delay, the check box and the loader's one-entry cache.
#include <QCheckBox>
#include <QElapsedTimer>
#include <QImage>

#include "WindowTestFixture.h"
#include "commands/PreviewPicture.h"
#include "settings/SettingsStore.h"
#include "tilemap/TileMapWriter.h"

namespace {

using guitest::WindowTest;

// The colour arguments come in red, green, blue order while the CxPaletteEntry initialiser takes
// blue first, so Filled(1, 1, 200, 10, 10) gives a red of 200.
CxImage Filled(uint32_t width, uint32_t height, uint8_t red, uint8_t green, uint8_t blue) {
    CxImage picture;
    picture.Create(width, height, 24);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) picture.SetPixelColor(x, y, CxPaletteEntry{blue, green, red, 0});
    return picture;
}

bool IsWhite(const CxPaletteEntry& c) { return c.red == 255 && c.green == 255 && c.blue == 255; }

// Whole picture rows from the top (picture coordinates).
bool RowIsWhite(const CxImage& picture, uint32_t topRow) {
    // Storage rows run from the bottom up, so the index is mirrored: in a 460-row picture, top row
    // 94 is storage row 365. topRow must be below the height, or the unsigned subtraction wraps.
    const uint32_t storageRow = picture.GetHeight() - 1 - topRow;
    for (uint32_t x = 0; x < picture.GetWidth(); ++x)
        if (!IsWhite(picture.GetPixelColor(x, storageRow))) return false;
    return true;
}

TEST(PreviewFitTest, ScaleRule) {
    struct Case {
        uint32_t w, h;
        int cw, ch;
        int outW, outH;
    };
    // The smaller of the two ratios scales both sides, and fractions are cut off. For 100x50 in
    // 540x460 the ratios are 5.4 and 9.2, so 5.4 gives 540x270; for 10000x1 the ratio 0.054 leaves
    // a height of 0.054, which becomes 0.
    const Case cases[] = {
        {100, 50, 540, 460, 540, 270},     // width decides, enlarged 5.4 times
        {50, 100, 540, 460, 229, 459},     // the single-precision height ratio 4.6 comes out short
        {540, 460, 540, 460, 540, 460},    // equal ratios: the width ratio
        {1080, 920, 540, 460, 540, 460},
        {10000, 1, 540, 460, 540, 0},      // height truncates to 0
        {1, 10000, 540, 460, 0, 460},
        {718, 100, 359, 284, 359, 50},     // an exact halving
    };
    for (const Case& c : cases) {
        const QSize size = FitPreviewSize(c.w, c.h, c.cw, c.ch);
        EXPECT_EQ(size, QSize(c.outW, c.outH)) << c.w << "x" << c.h << " in " << c.cw << "x" << c.ch;
    }
}

TEST(PreviewFitTest, SmallPictureIsCentredOnWhite) {
    CxImage image = Filled(100, 50, 200, 10, 10);
    CxImage preview;
    MakePreviewPicture(image, 540, 460, preview);
    ASSERT_TRUE(preview.IsValid());
    EXPECT_EQ(preview.GetWidth(), 540u);
    EXPECT_EQ(preview.GetHeight(), 460u);
    // The scaled picture is 540x270, so 460 - 270 = 190 rows are left over, 95 above and 95 below.
    // It covers top rows 95 to 364, and the checks sit on both sides of each edge.
    EXPECT_TRUE(RowIsWhite(preview, 0));
    EXPECT_TRUE(RowIsWhite(preview, 94));
    EXPECT_FALSE(RowIsWhite(preview, 95));
    EXPECT_FALSE(RowIsWhite(preview, 364));
    EXPECT_TRUE(RowIsWhite(preview, 365));
    EXPECT_TRUE(RowIsWhite(preview, 459));
    const CxPaletteEntry middle = preview.GetPixelColor(270, 230);
    EXPECT_EQ(middle.red, 200);
    EXPECT_EQ(middle.green, 10);
    EXPECT_EQ(image.GetWidth(), 100u);  // the loaded picture is left as it was
}

TEST(PreviewFitTest, ShortSideGetsTheCanvasColumnAndPalettePicturesTheNearestWhite) {
    CxImage tall = Filled(50, 100, 0, 0, 255);
    CxImage preview;
    MakePreviewPicture(tall, 540, 460, preview);  // 229 x 459: 155 columns left, 156 right, 1 row below
    ASSERT_TRUE(preview.IsValid());
    // The picture takes columns 155 to 383, since the 540 - 229 = 311 spare columns split into 155
    // and 156. Storage row 200 lies well inside its height, so only the column decides the colour.
    EXPECT_TRUE(IsWhite(preview.GetPixelColor(154, 200)));
    EXPECT_FALSE(IsWhite(preview.GetPixelColor(155, 200)));
    EXPECT_FALSE(IsWhite(preview.GetPixelColor(383, 200)));
    EXPECT_TRUE(IsWhite(preview.GetPixelColor(384, 200)));
    EXPECT_TRUE(RowIsWhite(preview, 459));
    EXPECT_FALSE(RowIsWhite(preview, 458));

    CxImage palette;
    palette.Create(10, 10, 8);
    palette.SetPaletteColor(0, 0, 0, 0);
    palette.SetPaletteColor(1, 250, 250, 240);  // the entry nearest to white
    palette.SetPaletteColor(2, 255, 0, 0);
    for (uint32_t y = 0; y < 10; ++y)
        for (uint32_t x = 0; x < 10; ++x) palette.SetPixelIndex(x, y, 2);
    MakePreviewPicture(palette, 100, 50, preview);
    ASSERT_TRUE(preview.IsValid());
    // An 8-bit source keeps its depth, so the canvas has to use an existing palette entry. The
    // 10x10 picture grows to 50x50 and sits in columns 25 to 74: (0, 0) is canvas and (50, 25) is
    // picture.
    EXPECT_EQ(preview.GetBpp(), 8u);
    EXPECT_EQ(preview.GetPixelIndex(0, 0), 1);
    EXPECT_EQ(preview.GetPixelIndex(50, 25), 2);
}

TEST(PreviewFitTest, ExtremeShapesAndEmptyPicturesGiveNoPreview) {
    CxImage wide = Filled(10000, 1, 0, 0, 0);
    // The target starts out valid, so the first check proves that an earlier preview is dropped
    // when the scaled height comes out as 0.
    CxImage preview = Filled(5, 5, 0, 0, 0);
    MakePreviewPicture(wide, 540, 460, preview);
    EXPECT_FALSE(preview.IsValid());
    CxImage empty;
    MakePreviewPicture(empty, 540, 460, preview);
    EXPECT_FALSE(preview.IsValid());
}

class PreviewTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        for (const char* name : {"p1.bmp", "p2.bmp", "p3.bmp", "p4.bmp", "p5.bmp"})
            SavePicture(name, Filled(100, 50, 0, 0, 200), ImageTypeBmp);
        std::filesystem::create_directory(Folder("sub"));
        OpenMapsFolder();
        dlg->m_previewCtrl->setFixedSize(540, 460);
    }
    void SetPreviewCheck(bool on) {
        // A click flips the box, so it is sent only when the state differs. Unlike setChecked(),
        // click() also emits clicked(), as a user's click does.
        if (dlg->m_enablePreviewCheck->isChecked() != on) dlg->m_enablePreviewCheck->click();
    }
    QImage PaneImage() { return dlg->m_previewCtrl->grab().toImage(); }
    // Whether the preview's delay cannot have run out yet, timed from before the change that
    // started it (a coarse timer fires at most 5 % early); past that a busy machine decides.
    static bool WithinDelay(const QElapsedTimer& since) { return since.elapsed() < kEarliestLoadMs; }
    // Multiplying first matters in integer arithmetic: 500 * 95 / 100 is 475, whereas 95 / 100 on
    // its own would be 0.
    static constexpr int kEarliestLoadMs = kPreviewDelayMs * 95 / 100;
};

TEST_F(PreviewTest, OnlyTheItemWhereTheFocusRestsIsLoaded) {
    SetPreviewCheck(true);
    QElapsedTimer sinceLastFocus;
    for (const char* name : {"p1.bmp", "p2.bmp", "p3.bmp", "p4.bmp", "p5.bmp"}) {
        // Started before Focus(), the clock reads at least the age of the delay. While it shows
        // less than 475 ms the load cannot be due, however slowly the test runs.
        sinceLastFocus.start();
        Focus(name);
        // Each wait is shorter than the delay but two together exceed it, so a delay that did not
        // restart would load an item during the loop.
        QTest::qWait(400);
        if (std::string(name) != "p5.bmp" && WithinDelay(sinceLastFocus)) {
            EXPECT_TRUE(dlg->m_loadedName.empty()) << "loaded during the changes: " << dlg->m_loadedName;
            EXPECT_FALSE(dlg->m_preview.IsValid());
        }
    }
    QTRY_COMPARE_WITH_TIMEOUT(dlg->m_loadedName, std::string("p5.bmp"), 3000);
    EXPECT_GE(sinceLastFocus.elapsed(), kEarliestLoadMs);
    ASSERT_TRUE(dlg->m_preview.IsValid());
    EXPECT_EQ(dlg->m_preview.GetWidth(), 540u);
    EXPECT_EQ(dlg->m_preview.GetHeight(), 460u);
    // Drawn one to one over the white fill: 95 white rows, then the picture.
    const QImage pane = PaneImage();
    EXPECT_EQ(pane.pixelColor(270, 94), QColor(Qt::white));
    EXPECT_EQ(pane.pixelColor(270, 95), QColor(0, 0, 200));
    EXPECT_EQ(pane.pixelColor(270, 365), QColor(Qt::white));
}

TEST_F(PreviewTest, MovingTheFocusAwayCancelsThePendingItem) {
    SetPreviewCheck(true);
    Focus("p2.bmp");
    EXPECT_EQ(dlg->m_previewItem, IndexOf("p2.bmp"));
    dlg->m_fileList->selectionModel()->clearCurrentIndex();
    EXPECT_EQ(dlg->m_previewItem, -1);
    // Longer than the 500 ms delay, so a load still pending would have come due during the wait.
    QTest::qWait(650);
    EXPECT_TRUE(dlg->m_loadedName.empty());
}

TEST_F(PreviewTest, SwitchingOnShowsTheItemFocusedMeanwhile) {
    SetPreviewCheck(false);
    Focus("p3.bmp");
    QTest::qWait(600);
    EXPECT_TRUE(dlg->m_loadedName.empty());
    QElapsedTimer sinceOn;
    sinceOn.start();
    SetPreviewCheck(true);
    // Switching on starts the delay for the focused item instead of loading it on the spot.
    EXPECT_TRUE(dlg->IsPreviewTimerActive());
    QTest::qWait(300);
    if (WithinDelay(sinceOn)) {
        EXPECT_TRUE(dlg->m_loadedName.empty());
    }
    QTRY_COMPARE_WITH_TIMEOUT(dlg->m_loadedName, std::string("p3.bmp"), 3000);
    EXPECT_GE(sinceOn.elapsed(), kEarliestLoadMs);
    EXPECT_TRUE(dlg->m_preview.IsValid());
}

TEST_F(PreviewTest, TheCheckBoxClearsThePaneAndIsSavedAtOnce) {
    SetPreviewCheck(true);
    EncoderSettings stored;
    // Read back right after the click, with the window still open, which is what shows that the
    // click itself saves.
    ASSERT_TRUE(LoadFromRegistry(stored));
    EXPECT_EQ(stored.EnablePreview, 1u);
    Focus("p1.bmp");
    QTRY_VERIFY_WITH_TIMEOUT(dlg->m_preview.IsValid(), 3000);

    SetPreviewCheck(false);
    EXPECT_FALSE(dlg->m_preview.IsValid());
    EXPECT_TRUE(dlg->m_image.IsValid());  // kept for a command that may follow
    EXPECT_EQ(PaneImage().pixelColor(270, 230), QColor(Qt::white));
    ASSERT_TRUE(LoadFromRegistry(stored));
    EXPECT_EQ(stored.EnablePreview, 0u);
}

TEST_F(PreviewTest, FolderAndUnreadableItemsTurnThePaneWhite) {
    testdata::WriteFile(Folder("bad.png"), {1, 2, 3});
    OpenMapsFolder();
    SetPreviewCheck(true);
    Focus("p1.bmp");
    QTRY_VERIFY_WITH_TIMEOUT(dlg->m_preview.IsValid(), 3000);
    for (const char* name : {"sub", "bad.png"}) {
        // Going back to p1.bmp makes the pane valid again, so that each bad item has something to
        // clear and the second pass cannot succeed on the first one's result.
        Focus("p1.bmp");
        QTRY_VERIFY_WITH_TIMEOUT(dlg->m_preview.IsValid(), 3000);
        Focus(name);
        QTRY_VERIFY_WITH_TIMEOUT(!dlg->m_preview.IsValid(), 3000);
        EXPECT_FALSE(dlg->m_image.IsValid());
        EXPECT_TRUE(dlg->m_loadedName.empty());
        EXPECT_EQ(PaneImage().pixelColor(270, 230), QColor(Qt::white));
    }
}

TEST_F(PreviewTest, Zmt2FilesShowTheirStoredPreviewAndAreReadWholeLater) {
    CxImage source = Filled(900, 300, 20, 160, 20);
    CTileMapWriter writer(EncoderSettings{}, nullptr);
    ASSERT_TRUE(writer.Write(source, Folder("m.zmt2").string()).done());
    OpenMapsFolder();
    // With true the loader takes the stored preview, 640 wide under the default settings. It
    // leaves m_loadedName empty, so the later request for the whole picture is not answered from
    // the cache.
    dlg->ImageLoader("m.zmt2", true);
    ASSERT_TRUE(dlg->m_image.IsValid());
    EXPECT_EQ(dlg->m_image.GetWidth(), 640u);  // the stored preview, not the 900-pixel level
    EXPECT_TRUE(dlg->m_loadedName.empty());
    dlg->ImageLoader("m.zmt2", false);
    EXPECT_EQ(dlg->m_image.GetWidth(), 900u);
    EXPECT_EQ(dlg->m_loadedName, "m.zmt2");
}

TEST_F(PreviewTest, TheLoaderReadsAFileOnlyOnce) {
    // The cache goes by the name alone; a change in the file's size or content is not noticed, as
    // the rewritten file below shows.
    dlg->ImageLoader("p1.bmp", false);
    ASSERT_TRUE(dlg->m_image.IsValid());
    // Changed on disk meanwhile: a second request for the same name keeps the picture.
    SavePicture("p1.bmp", Filled(30, 30, 1, 2, 3), ImageTypeBmp);
    dlg->ImageLoader("p1.bmp", false);
    EXPECT_EQ(dlg->m_image.GetWidth(), 100u);
    // A name that differs in letter case is another name.
    std::filesystem::copy_file(Folder("p1.bmp"), Folder("P1.bmp"));
    dlg->ImageLoader("P1.bmp", false);
    EXPECT_EQ(dlg->m_image.GetWidth(), 30u);
    EXPECT_EQ(dlg->m_loadedName, "P1.bmp");
    // A failed load forgets the name, so the next request reads again.
    dlg->ImageLoader("missing.bmp", false);
    EXPECT_FALSE(dlg->m_image.IsValid());
    EXPECT_TRUE(dlg->m_loadedName.empty());
}

}  // namespace
