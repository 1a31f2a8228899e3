// The batch commands on the offscreen platform: the conversion and the export with their
// messages, the progress window, abort, the destination folder and the preview around them.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#ifndef _WIN32
#include <unistd.h>
#endif

#include "WindowTestFixture.h"
#include "commands/BatchCommand.h"
#include "commands/ExportDlg.h"
#include "commands/ProgressDlg.h"
#include "engine/Operation.h"
#include "imagekit/StepText.h"
#include "support/CraftedCharts.h"
#include "support/InjectedFault.h"
#include "support/OtherUser.h"
#include "support/Ozf2Bytes.h"
#include "support/ReplaceHook.h"
#include "support/SmallDisk.h"
#include "support/TileFormats.h"
#include "tilemap/TileMapReader.h"
#include "tilemap/TileMapWriter.h"

namespace {

using guitest::WindowTest;

// Both commands are held to this exact text, so a change to the wording in either one shows up in
// OnlyFoldersSelectedAsksForFiles.
const QString kNoFiles = "No files selected.\nPlease select at least one file!";

// Watches the progress window from inside the command's message pump (a zero-interval
// timer fires there): the label texts shown and the total bar, and can act on the window.
class ProgressWatcher {
public:
    // The timer starts at once, so build the watcher before calling the command. It is a member,
    // so its ticks end with the watcher and Look() cannot run on a dead object.
    explicit ProgressWatcher(CConverterDlg& dlg) : m_dlg(dlg) {
        m_timer.setInterval(0);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Look(); });
        m_timer.start();
    }
    QStringList labels;
    // Stays -1 until a progress window has been seen; after that, each look reads it again.
    int totalMaximum = -1;
    // Stays -1 until the total bar reports a change. The abort tests read -1 as "no file was
    // counted as done".
    int lastTotal = -1;
    bool sawWindow = false;
    bool abortPressed = false;
    // Called at the end of each look while the progress window exists, so a handler may use
    // m_progressDlg without a null check. It may be empty. PressAbortWhen puts its own handler
    // here and replaces one set earlier.
    std::function<void(CConverterDlg&)> onPump;

    // Presses the progress window's Abort button the first time `when` holds.
    void PressAbortWhen(std::function<bool(const CConverterDlg&)> when) {
        // The flag is set before the click, because the click can open the abort question and run
        // events in turn; a look from inside it then finds the flag set and does not press again.
        // After a "No" the flag also keeps the button from being pressed for the next file.
        onPump = [this, when](CConverterDlg& d) {
            if (abortPressed || !when(d)) return;
            abortPressed = true;
            d.m_progressDlg->AbortButton()->click();
        };
    }

private:
    void Look() {
        // Read anew on each tick: the window exists only while a command runs, so the pointer is
        // null before and after it.
        CProgressDlg* progress = m_dlg.m_progressDlg;
        if (!progress) return;
        // The bar is connected once, for the first window seen, so use a new watcher for each
        // command. The value comes by signal rather than by polling because the last change may be
        // followed by no further tick before the window goes. The lambda writes into the watcher,
        // which therefore has to outlive the bar.
        if (!sawWindow) {
            sawWindow = true;
            QObject::connect(progress->m_totalBar, &QProgressBar::valueChanged, [this](int v) { lastTotal = v; });
        }
        totalMaximum = progress->m_totalBar->maximum();
        const QString label = progress->m_fileLabel->text();
        // Only a repeat of the last label is dropped, so the list keeps the order of the steps,
        // and a label that comes back after another one is entered again. A label that is replaced
        // between two ticks is not seen.
        if (labels.isEmpty() || labels.back() != label) labels << label;
        if (onPump) onPump(m_dlg);
    }
    CConverterDlg& m_dlg;
    QTimer m_timer;
};

// Records, for each paint of the preview pane, whether a preview was there to draw.
class PaneWatcher : public QObject {
public:
    // The window is only referred to, so it has to outlive this object, whose destructor goes back
    // to the pane to take the filter off.
    explicit PaneWatcher(CConverterDlg& dlg) : m_dlg(dlg) { dlg.m_previewCtrl->installEventFilter(this); }
    ~PaneWatcher() override { m_dlg.m_previewCtrl->removeEventFilter(this); }
    std::vector<bool> withPreview;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        // A filter sees the event before the pane does, so this notes the state that the paint is
        // about to find. The last entry therefore tells what the pane shows at the end.
        if (event->type() == QEvent::Paint) withPreview.push_back(m_dlg.m_preview.IsValid());
        // False hands the event on; with true the pane would not be painted at all.
        return false;
    }

private:
    CConverterDlg& m_dlg;
};

// Shared ground for the conversion and export tests. A test makes its files, opens the folder,
// selects names, sets the answers and then calls the command directly; the command returns when
// the batch is over, so the checks can follow on the next line.
class CommandsTest : public WindowTest {
protected:
    // A chart whose index is zeroed, one with only a DAY/ colour table and an intact one.
    void MakeCharts() {
        const std::vector<uint8_t> chart = crafted::SmallChart();
        // Two of the crafted variants are picked by name. If a name no longer matches, its file is
        // simply not written, and the tests that select it fail further on.
        for (const crafted::CraftedChart& c : crafted::CraftCharts(chart)) {
            if (c.name == "index-zeroed") testdata::WriteFile(Folder("damaged.kap"), c.bytes);
            if (c.name == "DAY-table-only") testdata::WriteFile(Folder("day.kap"), c.bytes);
        }
        testdata::WriteFile(Folder("whole.kap"), chart);
        testdata::WriteFile(Folder("short.ozf2"), ozf2bytes::CutShortOzf2());
        // Opened last, so that the files are already there when the window lists the folder.
        OpenMapsFolder();
    }
    // The one warning box the batch showed, and whether the progress window was gone by then.
    void WatchForWarnings() {
        // The state has to be taken while the box is up: once the command has returned, the
        // progress window is gone in any case. The same responder also answers the start question
        // with Yes, as it takes over the replies of the prompt.
        prompt.responder = [this](const RecordingPrompt::Record& r) {
            if (r.icon == PromptIcon::Warning) progressGoneAtWarnings = dlg->m_progressDlg == nullptr;
            return r.buttons == PromptButtons::Ok ? PromptAnswer::Ok : PromptAnswer::Yes;
        };
    }
    // One text serves both commands, which shows that the warnings do not depend on the output
    // format. The intact whole.kap is selected too but has no line here.
    static constexpr const char* kChartWarnings =
        "Some files were read with warnings:\n"
        "damaged.kap: the row index does not agree with the rows: 150 of 150 rows found by reading the rows in order\n"
        "day.kap: the chart has no RGB/ colour table; its DAY/ table (day) is used\n"
        "short.ozf2: tile 1 does not decode; the map stops there";
    // Starts as false, so a batch that shows no warning box fails the check as well.
    bool progressGoneAtWarnings = false;

    // Three small pictures and a sub-folder.
    void MakeMaps() {
        SavePicture("a.bmp", testdata::MakeColourPicture(200, 150, 1), ImageTypeBmp);
        // The name and the first two bytes say BMP, but seven bytes are too few even for the
        // 14-byte file header, so the file is listed and selected like a map and fails on loading.
        testdata::WriteFile(Folder("b.bmp"), {'B', 'M', 1, 2, 3, 4, 5});
        SavePicture("c.bmp", testdata::MakeColourPicture(120, 90, 2), ImageTypeBmp);
        // For a folder that already exists this does nothing and raises no error, so a test may
        // call MakeMaps() again in each round.
        std::filesystem::create_directory(Folder("sub"));
        OpenMapsFolder();
    }
    void AnswerYesToEverything() { prompt.yesNoAnswer = PromptAnswer::Yes; }
    // Records other than the confirmation question.
    std::vector<RecordingPrompt::Record> Messages() const {
        // The records are copied, so the result stays valid when a test clears prompt.records for
        // its next round.
        std::vector<RecordingPrompt::Record> out;
        // Only the start question is left out. An abort question would stay in the list, so an
        // empty result also means that nobody was asked about aborting.
        for (const auto& r : prompt.records)
            if (r.caption != "Start to create maps") out.push_back(r);
        return out;
    }
    static void ExpectValidZmt2(const std::filesystem::path& path, uint32_t width, uint32_t height) {
        // Reading the whole mosaic back proves more than that a file exists: the tiles have to
        // decode and fit together. A failed ASSERT here leaves this helper only, and the calling
        // test goes on with its next check.
        CTileMapReader reader(nullptr);
        CxImage mosaic;
        ASSERT_TRUE(reader.ReadMosaic(path.string(), mosaic)) << path;
        EXPECT_EQ(mosaic.GetWidth(), width);
        EXPECT_EQ(mosaic.GetHeight(), height);
    }
};

TEST_F(CommandsTest, OnlyFoldersSelectedAsksForFiles) {
    MakeMaps();
    const std::function<void(CConverterDlg&)> commands[] = {[](CConverterDlg& d) { d.OnCreateFiles(); },
                                                            [](CConverterDlg& d) { d.OnExportImages(); }};
    for (const auto& command : commands) {
        prompt.records.clear();
        // The folder "sub" is empty. A folder with maps beneath it would count as files to convert
        // and lead to the start question instead.
        Select({"..", "sub"});
        ProgressWatcher watcher(*dlg);
        command(*dlg);
        ASSERT_EQ(prompt.records.size(), 1u);
        EXPECT_EQ(prompt.records[0].text, kNoFiles);
        EXPECT_EQ(prompt.records[0].caption, "Information");
        EXPECT_EQ(prompt.records[0].icon, PromptIcon::Information);
        EXPECT_EQ(prompt.records[0].buttons, PromptButtons::Ok);
        EXPECT_EQ(prompt.dialogsRun, 0);
        // The watcher's timer needs a turn of the event loop. Without this wait sawWindow could be
        // false merely because no events had run.
        QTest::qWait(20);
        EXPECT_FALSE(watcher.sawWindow);
    }
}

TEST_F(CommandsTest, AnsweringNoChangesNothing) {
    MakeMaps();
    dlg->m_enablePreview = 1;
    // The empty folder adds nothing to the question, which speaks of two files and names no
    // folders.
    Select({"a.bmp", "c.bmp", "sub"});
    // Put in by hand at 30 x 20, a size that none of the files has, so a preview loaded again from
    // a file would give itself away by its width.
    dlg->m_preview = testdata::MakeColourPicture(30, 20);
    // Kept for its address alone: a refill makes new items, so the same pointer at the top
    // afterwards means the list was left as it was. It is not dereferenced later.
    QTreeWidgetItem* firstItem = dlg->m_fileList->topLevelItem(0);
    prompt.yesNoAnswer = PromptAnswer::No;

    dlg->OnCreateFiles();
    ASSERT_EQ(prompt.records.size(), 1u);
    EXPECT_EQ(prompt.records[0].text, "Would you like to convert 2 file(s) into zmt2 format?\nIt can take some time!");
    EXPECT_EQ(prompt.records[0].caption, "Start to create maps");
    EXPECT_EQ(prompt.records[0].icon, PromptIcon::Question);
    EXPECT_EQ(prompt.records[0].buttons, PromptButtons::YesNo);

    // The export dialog closed with "&No" (the test double rejects it).
    dlg->OnExportImages();
    EXPECT_EQ(prompt.dialogsRun, 1);

    EXPECT_EQ(dlg->m_fileList->topLevelItem(0), firstItem);  // not refilled
    EXPECT_TRUE(dlg->m_preview.IsValid());
    EXPECT_EQ(dlg->m_preview.GetWidth(), 30u);
    EXPECT_FALSE(Exists("a.zmt2"));
    EXPECT_FALSE(Exists("a.gif"));
}

TEST_F(CommandsTest, UnreadableFileIsReportedAndTheOthersAreWritten) {
    MakeMaps();
    Select({"a.bmp", "b.bmp", "c.bmp"});
    AnswerYesToEverything();
    ProgressWatcher watcher(*dlg);
    dlg->OnCreateFiles();

    const auto messages = Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Error loading file b.bmp!\nnot a picture in any known format");
    EXPECT_EQ(messages[0].caption, "Information");
    EXPECT_EQ(messages[0].icon, PromptIcon::Error);
    // The bar is laid out for all three files, the unreadable one included.
    EXPECT_EQ(watcher.totalMaximum, 3);
    // A file that fails still counts as dealt with, so the bar reaches its end. An aborted file is
    // treated differently: the abort tests expect no step for it.
    EXPECT_EQ(watcher.lastTotal, 3);
    EXPECT_EQ(dlg->m_progressDlg, nullptr);
    ExpectValidZmt2(Folder("a.zmt2"), 200, 150);
    ExpectValidZmt2(Folder("c.zmt2"), 120, 90);
    EXPECT_FALSE(Exists("b.zmt2"));
    // The refilled list shows the new files; the focused file is focused again.
    EXPECT_GE(IndexOf("a.zmt2"), 0);
    // The refill replaces the items, so the focus is checked by the item's text and not by a
    // pointer kept from before.
    EXPECT_EQ(dlg->ItemText(dlg->FocusedItem()), "c.bmp");
}

// What the readers mended or chose is listed once the batch is over, in one box, one line per
// file; a file the preview read a moment ago is not read again, and its warnings are listed too.
TEST_F(CommandsTest, ReaderWarningsAreListedAfterTheBatchInOneBox) {
    MakeCharts();
    dlg->ImageLoader("damaged.kap", true);
    Select({"damaged.kap", "day.kap", "short.ozf2", "whole.kap"});
    WatchForWarnings();
    dlg->OnCreateFiles();

    const auto messages = Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, kChartWarnings);
    EXPECT_EQ(messages[0].caption, "Information");
    EXPECT_EQ(messages[0].icon, PromptIcon::Warning);
    EXPECT_TRUE(progressGoneAtWarnings);
    // The repaired chart has to come out at full size like the intact one: its warning speaks of
    // 150 rows found out of 150.
    for (const char* name : {"damaged.zmt2", "day.zmt2", "whole.zmt2"}) ExpectValidZmt2(Folder(name), 200, 150);
    // A map that stops early is still converted from what could be read, so it is no failed file
    // and appears only among the warnings.
    ExpectValidZmt2(Folder("short.zmt2"), 128, 128);
}

// Faults inside the writer, the palette learning's "Not enough memory" among them, are
// reported as a failed file with their reason and nothing written, and the batch goes on.
TEST_F(CommandsTest, WriterFaultsAreReportedAsFailedFilesWithNothingWritten) {
    MakeMaps();
    // Four places to fail but two reasons: both memory faults have to reach the user with one
    // text, and both tile faults with the other.
    const std::pair<WriterFault, const char*> faults[] = {{WriterFault::QuantizerMemory, "Not enough memory"},
                                                          {WriterFault::ColourCache, "Not enough memory"},
                                                          {WriterFault::TileEncoding, "a tile could not be encoded"},
                                                          {WriterFault::ShortTile, "a tile could not be encoded"}};
    for (auto [f, reason] : faults) {
        SCOPED_TRACE(int(f));
        prompt.records.clear();
        // The round before left one good file behind. If it stayed, the check that the failed name
        // does not exist could trip over it.
        std::filesystem::remove(Folder("a.zmt2"));
        std::filesystem::remove(Folder("c.zmt2"));
        Select({"a.bmp", "c.bmp"});
        AnswerYesToEverything();
        {
            // The braces end the fault before the checks below read the written file.
            testdata::InjectedFault fault(f);  // the first file's write only
            dlg->OnCreateFiles();
        }
        // The fault hits the first file converted; the other one is written.
        const auto messages = Messages();
        ASSERT_EQ(messages.size(), 1u);
        // Which file comes first depends on the order of the list, so the test takes it from the
        // message. If the text names c.zmt2, then c is the failed one and a.zmt2 has to be there
        // at 200 x 150.
        const bool aFailed = messages[0].text.startsWith("Error while creating/saving file a.zmt2!");
        EXPECT_EQ(messages[0].text, QString(aFailed ? "Error while creating/saving file a.zmt2!\n%1"
                                                    : "Error while creating/saving file c.zmt2!\n%1")
                                        .arg(reason));
        EXPECT_EQ(messages[0].caption, "Information");
        EXPECT_EQ(messages[0].icon, PromptIcon::Error);
        const std::string failed = aFailed ? "a" : "c", written = aFailed ? "c" : "a";
        EXPECT_FALSE(Exists(failed + ".zmt2"));
        EXPECT_TRUE(testdata::WorkNames(Folder("")).empty());
        if (aFailed) ExpectValidZmt2(Folder("c.zmt2"), 120, 90);
        else ExpectValidZmt2(Folder("a.zmt2"), 200, 150);
    }
}

// The window's colour reduction reaches the writer: its files are the writer's, byte for byte.
TEST_F(CommandsTest, ColourReductionGivesTheWritersBytes) {
    MakeMaps();
    // Pins the time that a writer may put into its output. The two files compared below are
    // written one after the other, and a clock value in them could make the bytes differ.
    ASSERT_TRUE(testdata::SetEnvironment("SOURCE_DATE_EPOCH", "1700000000"));
    for (uint32_t dither : {0u, 1u}) {
        SCOPED_TRACE(dither ? "best, dithered" : "best");
        // The options go in by two routes: here through the window's settings, below straight into
        // a writer. Equal bytes then show that the window passes on both the reduction and the
        // dithering.
        dlg->m_settings.ColourReduction = ColourBest;
        dlg->m_settings.Dither = dither;
        Select({"c.bmp"});
        AnswerYesToEverything();
        dlg->OnCreateFiles();
        EXPECT_TRUE(Messages().empty());
        EncodingOptions settings;
        settings.ColourReduction = ColourBest;
        settings.Dither = dither;
        // Made with the same arguments as c.bmp in MakeMaps(), so both routes start from the same
        // pixels.
        CxImage picture = testdata::MakeColourPicture(120, 90, 2);
        CTileMapWriter writer(settings, nullptr);
        ASSERT_TRUE(writer.Write(picture, Folder("writer.zmt2").string()).done());
        EXPECT_EQ(testdata::ReadFile(Folder("c.zmt2")), testdata::ReadFile(Folder("writer.zmt2")));
    }
    // The variable belongs to the whole process, so it is cleared for the tests that run after
    // this one.
    testdata::SetEnvironment("SOURCE_DATE_EPOCH", nullptr);
}

TEST_F(CommandsTest, DestinationFolderIsPutInFrontOfTheName) {
    MakeMaps();
    testdata::TempDir out;
    struct Case {
        std::string folder;
        bool written;
    };
    // A folder kept without its last separator (a settings file edited by hand) is still a folder.
    const Case cases[] = {{out.path().string() + "/", true}, {out.path().string(), true},
                          {out.path().string() + "/missing/", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        prompt.records.clear();
        // The first case leaves its file in the folder that the second one uses; without the
        // removal that file could pass for the second case's result.
        std::filesystem::remove(out / "c.zmt2");
        dlg->m_settings.DstFolderAsSame = 0;
        dlg->m_settings.DstFolder = c.folder;
        Select({"c.bmp"});
        AnswerYesToEverything();
        dlg->OnCreateFiles();
        const auto messages = Messages();
        if (c.written) {
            EXPECT_TRUE(messages.empty());
            ExpectValidZmt2(out.path() / "c.zmt2", 120, 90);
        } else {
            ASSERT_EQ(messages.size(), 1u);
            // The folder is joined to the name without adding a separator. That fits because the
            // one case that expects a message ends in "/".
            EXPECT_EQ(messages[0].text, QString::fromStdString("Error while creating/saving file " + c.folder +
                                                               "c.zmt2!\n" + std::strerror(ENOENT)));
            EXPECT_EQ(messages[0].icon, PromptIcon::Error);
        }
        // Holds for all three cases: with a destination set, nothing is written beside the source,
        // not even when the destination fails.
        EXPECT_FALSE(Exists("c.zmt2"));
    }
}

// Folders selected in the list stand for every map beneath them: the question counts files and
// folders, the progress window the whole tree, and a destination gets the same tree.
TEST_F(CommandsTest, SelectedFoldersAreConvertedIntoAMirroredTree) {
    std::filesystem::create_directories(Folder("set/deep"));
    std::filesystem::create_directories(Folder("other"));
    std::filesystem::create_directories(Folder("nothing"));
    SavePicture("set/a.bmp", testdata::MakeColourPicture(60, 40, 1), ImageTypeBmp);
    SavePicture("set/deep/a.bmp", testdata::MakeColourPicture(50, 30, 2), ImageTypeBmp);  // the same name
    SavePicture("other/b.png", testdata::MakeColourPicture(40, 20, 3), ImageTypePng);
    SavePicture("top.bmp", testdata::MakeColourPicture(30, 20, 4), ImageTypeBmp);
    // Not a map, so it must not show up in the count of 4 files, in the total bar or among the
    // messages.
    testdata::WriteFile(Folder("set/notes.txt"), {'x'});
    OpenMapsFolder();
    testdata::TempDir out;
    dlg->m_settings.DstFolderAsSame = 0;
    dlg->m_settings.DstFolder = out.path().string() + "/";
    // Relative to the destination; the same paths as under the maps folder, with the extension
    // replaced.
    const std::string written[] = {"set/deep/a.zmt2", "set/a.zmt2", "other/b.zmt2", "top.zmt2"};

    struct Round {
        uint32_t updateOnly;
        std::vector<std::string> touched;  // inputs changed before the round
        std::vector<std::string> rewritten;
    };
    // The first round finds an empty destination and writes all four. The second asks for changed
    // maps only and has one newer input, so one file is rewritten. The third changes no input but
    // drops the option, so all four are written again.
    const Round rounds[] = {
        {0, {}, {"set/deep/a.zmt2", "set/a.zmt2", "other/b.zmt2", "top.zmt2"}},
        {1, {"set/deep/a.bmp"}, {"set/deep/a.zmt2"}},  // only what changed
        {0, {}, {"set/deep/a.zmt2", "set/a.zmt2", "other/b.zmt2", "top.zmt2"}},
    };
    for (const Round& round : rounds) {
        SCOPED_TRACE(round.updateOnly);
        std::map<std::string, std::filesystem::file_time_type> before;
        // In the first round nothing exists yet and the map stays empty; the check below takes a
        // missing entry to mean "written now".
        for (const std::string& name : written)
            if (std::filesystem::exists(out / name)) before[name] = std::filesystem::last_write_time(out / name);
        // The input is dated five seconds after its own output. Simply saving it again might give
        // a time too close to the output's for the file system to tell apart. The output must come
        // from an earlier round, as its time is looked up in the map filled just above.
        for (const std::string& name : round.touched)
            std::filesystem::last_write_time(Folder(name), before[ReplaceExtension(name, ".zmt2")] + std::chrono::seconds(5));
        prompt.records.clear();
        dlg->m_settings.UpdateOnly = round.updateOnly;
        Select({"nothing", "other", "set", "top.bmp"});
        AnswerYesToEverything();
        ProgressWatcher watcher(*dlg);
        dlg->OnCreateFiles();
        ASSERT_FALSE(prompt.records.empty());
        // The three folders are other, set and set/deep; the empty one is not counted. The second
        // round asks about 4 files as well, although it rewrites just one, so the count covers
        // what is selected and not what will be written.
        EXPECT_EQ(prompt.records[0].text,
                  "Would you like to convert 4 file(s) in 3 folder(s) into zmt2 format?\nIt can take some time!");
        EXPECT_TRUE(Messages().empty());
        EXPECT_EQ(watcher.totalMaximum, 4);
        // Files passed over as unchanged move the bar too, so it also reaches 4 in the second
        // round.
        EXPECT_EQ(watcher.lastTotal, 4);
        for (const std::string& name : written) {
            // In the second round this is true for set/deep/a.zmt2 alone, so that file must have a
            // new time and the other three must keep theirs.
            const bool again = std::find(round.rewritten.begin(), round.rewritten.end(), name) != round.rewritten.end();
            EXPECT_EQ(!before.count(name) || std::filesystem::last_write_time(out / name) != before[name], again) << name;
        }
    }
    // Each picture has its own size, so the two files named a.zmt2 could not be swapped or
    // overwrite each other without failing here.
    ExpectValidZmt2(out / "set" / "a.zmt2", 60, 40);
    ExpectValidZmt2(out / "set" / "deep" / "a.zmt2", 50, 30);
    ExpectValidZmt2(out / "other" / "b.zmt2", 40, 20);
    ExpectValidZmt2(out / "top.zmt2", 30, 20);
    // A folder without maps leaves no empty folder in the destination.
    EXPECT_FALSE(std::filesystem::exists(out / "nothing"));
    EXPECT_FALSE(Exists("set/a.zmt2"));
}

TEST_F(CommandsTest, AbortDuringALevel) {
    struct Case {
        PromptAnswer answer;
        bool written;
    };
    for (const Case c : {Case{PromptAnswer::Yes, false}, Case{PromptAnswer::No, true}}) {
        SCOPED_TRACE(c.written ? "answered No" : "answered Yes");
        // Clears what the round before may have left, so that the existence checks below speak of
        // this round.
        for (const char* name : {"a.zmt2", "c.zmt2"}) std::filesystem::remove(Folder(name));
        MakeMaps();
        prompt.records.clear();
        // The start question has to get Yes in both rounds, otherwise nothing would run that could
        // be aborted; only the abort question gets the answer under test. The lambda refers to the
        // loop's variable, which is why it is taken off again at the end of the round.
        prompt.responder = [&](const RecordingPrompt::Record& r) {
            return r.caption == "User abort" ? c.answer : PromptAnswer::Yes;
        };
        Select({"a.bmp", "c.bmp"});
        ProgressWatcher watcher(*dlg);
        // Waits until zoom frames are being written, so the abort falls into the middle of the
        // first file's output and not between two files.
        watcher.PressAbortWhen(
            [](const CConverterDlg& d) { return d.m_lastStep >= StepWriteZoomFrames; });
        dlg->OnCreateFiles();
        ASSERT_TRUE(watcher.abortPressed);
        // The start question and one abort question. In the round answered No the second file also
        // passes through the zoom steps, but the watcher presses the button once.
        ASSERT_EQ(prompt.records.size(), 2u);
        EXPECT_EQ(prompt.records[1].text, "Would you like to abort current operation?");
        EXPECT_EQ(prompt.records[1].caption, "User abort");
        EXPECT_EQ(prompt.records[1].icon, PromptIcon::Question);
        EXPECT_EQ(prompt.records[1].buttons, PromptButtons::YesNo);
        // With No both files get finished. With Yes neither exists: the one in progress is dropped
        // and the other is not begun.
        EXPECT_EQ(Exists("a.zmt2"), c.written);
        EXPECT_EQ(Exists("c.zmt2"), c.written);  // a Yes ends the loop
        EXPECT_TRUE(testdata::WorkNames(Folder("")).empty());
        EXPECT_EQ(dlg->m_progressDlg, nullptr);
        prompt.responder = nullptr;
    }
}

TEST_F(CommandsTest, FocusAndPreviewAreGivenBackWithoutReload) {
    MakeMaps();
    dlg->m_enablePreview = 1;
    dlg->m_enablePreviewCheck->setChecked(true);
    Focus("c.bmp");
    // The preview comes by itself a while after the focus moves, so the test waits for it before
    // it starts the command.
    QTRY_VERIFY_WITH_TIMEOUT(dlg->m_preview.IsValid(), 3000);
    // A copy of the pixels, compared at the end to show that the very same picture came back.
    const CxImage shown = dlg->m_preview;
    Select({"a.bmp", "c.bmp"});  // c.bmp keeps the focus
    AnswerYesToEverything();
    // What the pane shows last is what it painted last.
    PaneWatcher paints(*dlg);
    dlg->OnCreateFiles();
    QTest::qWait(50);
    ASSERT_FALSE(paints.withPreview.empty());
    EXPECT_TRUE(paints.withPreview.back()) << "the pane was last painted without the preview";

    EXPECT_EQ(dlg->ItemText(dlg->FocusedItem()), "c.bmp");
    EXPECT_TRUE(dlg->IsItemSelected(IndexOf("c.bmp")));
    // Both files were selected for the batch; afterwards the focused one is the only one of the
    // two that still is.
    EXPECT_FALSE(dlg->IsItemSelected(IndexOf("a.bmp")));
    // No load may be waiting: the old preview was put back, so the focus on c.bmp must not start
    // the delay for a new one.
    EXPECT_FALSE(dlg->IsPreviewTimerActive());
    ASSERT_TRUE(dlg->m_preview.IsValid());
    // Checked before the bytes are compared, because std::equal reads as many bytes from the
    // second picture as the first one has.
    ASSERT_EQ(dlg->m_preview.GetImageSize(), shown.GetImageSize());
    EXPECT_TRUE(std::equal(shown.GetBits(), shown.GetBits() + shown.GetImageSize(), dlg->m_preview.GetBits()));
    // Nothing is loaded for it: the list refill emptied the loaded picture and it stays so.
    QTest::qWait(700);
    EXPECT_FALSE(dlg->m_image.IsValid());
    EXPECT_TRUE(dlg->m_loadedName.empty());
}

TEST_F(CommandsTest, PreviewedFileIsNotLoadedAgain) {
    for (bool previewFirst : {true, false}) {
        SCOPED_TRACE(previewFirst ? "previewed" : "not previewed");
        std::filesystem::remove(Folder("a.zmt2"));
        MakeMaps();
        dlg->m_enablePreview = previewFirst ? 1 : 0;
        Focus("a.bmp");
        // Waits until the loader has the file. If the command started earlier, there would be
        // nothing loaded to reuse and both rounds would look alike.
        if (previewFirst) QTRY_COMPARE_WITH_TIMEOUT(dlg->m_loadedName, std::string("a.bmp"), 3000);
        ProgressWatcher watcher(*dlg);
        AnswerYesToEverything();
        dlg->OnCreateFiles();
        ASSERT_FALSE(watcher.labels.isEmpty());
        if (previewFirst) {
            // The first label already belongs to the colour step, which shows that the loading
            // step was skipped and not just too quick to be noticed.
            EXPECT_EQ(watcher.labels[0], "a.bmp: Indexing colors...");
            EXPECT_FALSE(watcher.labels.contains("a.bmp: Loading image..."));
        } else {
            EXPECT_EQ(watcher.labels[0], "a.bmp: Loading image...");
        }
        // From there on both rounds take the same way and have to end in the same valid file.
        EXPECT_TRUE(watcher.labels.contains("a.bmp: Writing frames for zoom 100%..."));
        ExpectValidZmt2(Folder("a.zmt2"), 200, 150);
    }
}

TEST_F(CommandsTest, MainWindowInputWaitsWhileACommandRuns) {
    MakeMaps();
    Select({"a.bmp"});
    AnswerYesToEverything();
    ProgressWatcher watcher(*dlg);
    int clicks = 0;
    watcher.onPump = [&](CConverterDlg& d) {
        // Input is sent on the first tick alone; the counter goes on with each tick. The button
        // would open the settings dialog, and Return in the list would ask for a second
        // conversion.
        if (clicks++ == 0) {
            QTest::mouseClick(d.m_settingsButton, Qt::LeftButton);
            QTest::keyClick(d.m_fileList, Qt::Key_Return);
        }
    };
    dlg->OnCreateFiles();
    // Shows that the ticks, and with them the clicks, took place; without it the two checks below
    // would also pass if no input had been sent.
    EXPECT_GT(clicks, 0);
    EXPECT_EQ(prompt.dialogsRun, 0);         // the settings dialog did not open
    EXPECT_EQ(prompt.records.size(), 1u);    // no second conversion was asked for
    // Taken off so that the click below is the only input left, now that no command is running.
    watcher.onPump = nullptr;
    QTest::mouseClick(dlg->m_settingsButton, Qt::LeftButton);
    EXPECT_EQ(prompt.dialogsRun, 1);         // afterwards the window takes input again
}

TEST_F(CommandsTest, ProgressLabelAndStepBar) {
    MakeMaps();
    {
        // Opens the progress window for four files without running a command, so the steps can be
        // reported by hand. The window goes away at the end of the braces.
        batch::ProgressSession session(*dlg, 4);
        CProgressDlg* progress = dlg->m_progressDlg;
        ASSERT_NE(progress, nullptr);
        EXPECT_EQ(progress->windowTitle(), "Converting images");
        EXPECT_EQ(progress->AbortButton()->text(), "&Abort operation");
        EXPECT_EQ(progress->m_totalBar->maximum(), 4);
        // The label follows a change of step. Starting from 0 makes the first StepLoadImage count
        // as new.
        dlg->m_lastStep = 0;
        dlg->m_loadedName = "chart.kap";
        dlg->OnProgress(StepLoadImage, 0);
        EXPECT_EQ(progress->m_fileLabel->text(), "chart.kap: Loading image...");
        dlg->OnProgress(StepLoadImage, 40);
        EXPECT_EQ(progress->m_stepBar->value(), 40);
        dlg->m_loadedName = "other.png";
        // The name has changed but the step has not, so the label keeps the old name; it takes the
        // new one with the next step.
        dlg->OnProgress(StepLoadImage, 50);
        EXPECT_EQ(progress->m_fileLabel->text(), "chart.kap: Loading image...");  // same step: unchanged
        // The offset picks the zoom level: 0 stands for 100%, 1 for 50% and 2 for 25%.
        dlg->OnProgress(StepWriteZoomFrames + 2, 10);
        EXPECT_EQ(progress->m_fileLabel->text(), "other.png: Writing frames for zoom 25%...");
        // One past the last zoom level. A step without a text leaves just the name and the colon
        // and does no harm.
        dlg->OnProgress(107, 0);
        EXPECT_EQ(progress->m_fileLabel->text(), "other.png: ");
    }
    EXPECT_EQ(dlg->m_progressDlg, nullptr);

    // Without a command the sink shows nothing and pumps nothing.
    bool pumped = false;
    // Due at once, but it can fire only when events are processed. It therefore tells whether
    // OnProgress() runs the event loop.
    QTimer::singleShot(0, [&] { pumped = true; });
    dlg->OnProgress(StepLoadImage, 50);
    EXPECT_FALSE(pumped);
    // The counter-check: as soon as events do run the timer fires, so the false above was not due
    // to a timer that could not fire.
    QTest::qWait(10);
    EXPECT_TRUE(pumped);
}

TEST(StepTextTest, EveryCode) {
    // Covers both runs of codes, 1 to 5 and 100 to 106, and their neighbours 0, 6, 99 and 107, so
    // a table read one entry too far is noticed. Unknown codes give an empty text.
    const std::pair<int, const char*> cases[] = {
        {1, "Loading image..."}, {2, "Saving image..."}, {3, "Indexing colors..."},
        {4, "Creating preview image..."}, {5, "Scaling image to next zoom..."},
        {100, "Writing frames for zoom 100%..."}, {101, "Writing frames for zoom 50%..."},
        {102, "Writing frames for zoom 25%..."}, {103, "Writing frames for zoom 10%..."},
        {104, "Writing frames for zoom 5%..."}, {105, "Writing frames for zoom 2%..."},
        {106, "Writing frames for zoom 1%..."}, {107, ""}, {0, ""}, {6, ""}, {99, ""}, {-1, ""},
    };
    for (auto [step, text] : cases) EXPECT_EQ(StepText(step), text) << step;
}

TEST(OutputNameTest, ExtensionIsReplacedAtTheLastDot) {
    // Only the last dot counts, so "a.b.png" keeps its "a.b". A name without a dot gets the
    // extension added, and one that already has it comes back unchanged, which makes output and
    // input the same name.
    const std::pair<const char*, const char*> cases[] = {
        {"chart.kap", "chart.zmt2"}, {"a.b.png", "a.b.zmt2"}, {"noext", "noext.zmt2"}, {"map.zmt2", "map.zmt2"}};
    for (auto [name, out] : cases) EXPECT_EQ(ReplaceExtension(name, ".zmt2"), out);
}

// --- export ---

class ExportTest : public CommandsTest {
protected:
    // Answers the export dialog with the format of that list text.
    void ChooseFormat(const QString& format) {
        // Runs in place of the user while the command waits for the dialog. The message and the
        // preselected format are read before the choice is made, so they show what the dialog
        // opened with. The click closes the dialog, and its result is what the command gets back.
        prompt.dialogHandler = [this, format](QDialog& d) {
            // A cast to a reference throws if some other dialog is opened, so the test fails
            // instead of answering the wrong one.
            auto& exportDlg = dynamic_cast<CExportDlg&>(d);
            exportDlg.show();
            dialogMessage = exportDlg.MessageLabel()->text();
            preselected = exportDlg.FormatList()->currentText();
            exportDlg.FormatList()->setCurrentText(format);
            exportDlg.YesButton()->click();
            return exportDlg.result();
        };
    }
    QString dialogMessage;
    QString preselected;
};

TEST_F(ExportTest, TwoPngFilesAsJpeg) {
    SavePicture("p.png", testdata::MakeColourPicture(64, 48, 3), ImageTypePng);
    SavePicture("q.png", testdata::MakePalettePicture(40, 30, 4), ImageTypePng);
    OpenMapsFolder();
    Select({"p.png", "q.png"});
    ChooseFormat("jpeg");
    dlg->OnExportImages();
    EXPECT_EQ(dialogMessage, "Would you like to convert 2 file(s) into selected format?\nIt can take some time!");
    EXPECT_EQ(preselected, "gif");
    EXPECT_TRUE(Messages().empty());
    // The list text itself becomes the extension, so the files end in ".jpeg"; the last check
    // makes sure that no "p.jpg" appears.
    for (auto [name, w, h] : {std::tuple{"p.jpeg", 64u, 48u}, std::tuple{"q.jpeg", 40u, 30u}}) {
        CxImage back;
        ASSERT_TRUE(back.Load(Folder(name).string(), ImageTypeJpeg)) << name;
        const auto bytes = testdata::ReadFile(Folder(name));
        ASSERT_GE(bytes.size(), 3u);
        // FF D8 is the marker that every JPEG file begins with, so this looks at the real contents
        // and not just at the extension.
        EXPECT_EQ(bytes[0], 0xFF);
        EXPECT_EQ(bytes[1], 0xD8);
        EXPECT_EQ(back.GetWidth(), w);
        EXPECT_EQ(back.GetHeight(), h);
        // The second source has a palette, which JPEG cannot hold, so it too has to come back with
        // 24 bits per pixel.
        EXPECT_EQ(back.GetBpp(), 24u);
    }
    EXPECT_FALSE(Exists("p.jpg"));
}

// A folder selected for export: every map beneath it, beside each one without a destination,
// and with "Only new or changed maps" the ones already exported are left alone.
TEST_F(ExportTest, AFolderIsExportedBesideItsMaps) {
    std::filesystem::create_directories(Folder("set/deep"));
    SavePicture("set/p.png", testdata::MakeColourPicture(64, 48, 3), ImageTypePng);
    SavePicture("set/deep/q.bmp", testdata::MakeColourPicture(40, 30, 4), ImageTypeBmp);
    OpenMapsFolder();
    for (uint32_t updateOnly : {0u, 1u}) {
        SCOPED_TRACE(updateOnly);
        dlg->m_settings.UpdateOnly = updateOnly;
        std::filesystem::file_time_type before{};
        // Taken in the second round only, since the first one creates the file.
        if (updateOnly) before = std::filesystem::last_write_time(Folder("set/p.jpeg"));
        Select({"set"});
        ChooseFormat("jpeg");
        dlg->OnExportImages();
        // The second time the first time's pictures are in the folders too, passed over as outputs.
        EXPECT_EQ(dialogMessage, QString::asprintf("Would you like to convert %d file(s) in 2 folder(s) into selected "
                                                   "format?\nIt can take some time!",
                                                   updateOnly ? 4 : 2));
        EXPECT_TRUE(Messages().empty());
        for (auto [name, w, h] : {std::tuple{"set/p.jpeg", 64u, 48u}, std::tuple{"set/deep/q.jpeg", 40u, 30u}}) {
            CxImage back;
            ASSERT_TRUE(back.Load(Folder(name).string(), ImageTypeJpeg)) << name;
            EXPECT_EQ(back.GetWidth(), w);
            EXPECT_EQ(back.GetHeight(), h);
        }
        if (updateOnly) {
            // An unchanged time means the picture was not written again, although its map was
            // selected.
            EXPECT_EQ(std::filesystem::last_write_time(Folder("set/p.jpeg")), before);
        }
    }
}

TEST_F(ExportTest, ReaderWarningsAreListedAfterTheBatchInOneBox) {
    MakeCharts();
    Select({"damaged.kap", "day.kap", "short.ozf2", "whole.kap"});
    ChooseFormat("png");
    WatchForWarnings();
    dlg->OnExportImages();
    const auto messages = Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, kChartWarnings);
    EXPECT_TRUE(progressGoneAtWarnings);
    // All four are written, as a warning does not stop a file from being exported.
    for (const char* name : {"damaged.png", "day.png", "short.png", "whole.png"}) EXPECT_TRUE(Exists(name)) << name;
}

TEST_F(ExportTest, GifReducesOnlyTrueColourPictures) {
    struct Case {
        const char* source;
        CxImage picture;
        // Whether the colour reduction is expected: GIF holds at most 256 colours, so a 24-bit
        // picture needs it and one with a palette does not.
        bool indexes;
    };
    Case cases[] = {{"t.bmp", testdata::MakeColourPicture(80, 60, 5), true},
                    {"i.bmp", testdata::MakePalettePicture(80, 60, 6), false}};
    for (Case& c : cases) SavePicture(c.source, c.picture, ImageTypeBmp);
    OpenMapsFolder();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        Select({c.source});
        ChooseFormat("gif");
        ProgressWatcher watcher(*dlg);
        dlg->OnExportImages();
        const QString out = QString::fromLatin1(c.source).replace(".bmp", ".gif");
        if (c.indexes) {
            // The whole list is compared, so an extra or missing step fails. Loading is reported
            // under the source's name and the later steps under the output's name.
            EXPECT_EQ(watcher.labels, QStringList({QString(c.source) + ": Loading image...", out + ": Indexing colors...",
                                                   out + ": Saving image..."}));
        } else {
            EXPECT_EQ(watcher.labels, QStringList({QString(c.source) + ": Loading image...", out + ": Saving image..."}));
        }
        CxImage back;
        ASSERT_TRUE(back.Load(Folder(out.toStdString()).string(), ImageTypeGif));
        // Both ways end in the same kind of file: 8 bits per pixel and 256 palette entries.
        EXPECT_EQ(back.GetBpp(), 8u);
        EXPECT_EQ(back.GetNumColors(), 256u);
        EXPECT_EQ(back.GetWidth(), 80u);
    }
}

TEST_F(ExportTest, Zmt2FileAsBmpGivesTheAssembledPicture) {
    const CxImage source = testdata::MakeColourPicture(300, 200, 7);
    // PNG tiles with 24-bit colour lose nothing, which the byte comparison at the end depends on.
    EncoderSettings lossless;
    lossless.EncoderCode = EncoderPng;
    lossless.ColorDepth = ColorDepth24;
    CTileMapWriter writer(lossless, nullptr);
    // The writer gets a copy, so whatever it does to its picture leaves the one used for the
    // comparison as it was.
    CxImage work = source;
    ASSERT_TRUE(writer.Write(work, Folder("m.zmt2").string()).done());
    OpenMapsFolder();
    Select({"m.zmt2"});
    ChooseFormat("bmp");
    dlg->OnExportImages();
    EXPECT_TRUE(Messages().empty());
    CxImage back;
    ASSERT_TRUE(back.Load(Folder("m.bmp").string(), ImageTypeBmp));
    ASSERT_EQ(back.GetWidth(), 300u);
    ASSERT_EQ(back.GetHeight(), 200u);
    ASSERT_EQ(back.GetBpp(), 24u);
    // Compared row by row, so a failure names its row; 900 is 300 pixels of 3 bytes.
    for (uint32_t y = 0; y < 200; ++y)
        ASSERT_TRUE(std::equal(source.GetBits(y), source.GetBits(y) + 900, back.GetBits(y))) << "row " << y;
}

TEST_F(ExportTest, AbortBeforeTheSaveEndsTheLoop) {
    MakeMaps();
    Select({"a.bmp", "c.bmp"});
    ChooseFormat("png");
    prompt.responder = [](const RecordingPrompt::Record&) { return PromptAnswer::Yes; };
    ProgressWatcher watcher(*dlg);
    // Waits for the save step, so the picture is already loaded and the abort concerns the output.
    watcher.PressAbortWhen([](const CConverterDlg& d) { return d.m_lastStep == StepSaveImage; });
    dlg->OnExportImages();
    ASSERT_TRUE(watcher.abortPressed);
    // The start of an export is confirmed in its own dialog, which leaves no record here, so the
    // abort question is the only one.
    ASSERT_EQ(prompt.records.size(), 1u);
    EXPECT_EQ(prompt.records[0].caption, "User abort");
    EXPECT_FALSE(Exists("a.png"));
    EXPECT_FALSE(Exists("c.png"));
    EXPECT_EQ(watcher.lastTotal, -1);  // the aborted file does not count
}

// Abort in the middle of a long step (the colour reduction of a gif, the PNG encoder) is taken
// at once: the window answers the click and the export ends within about a second of it.
TEST_F(ExportTest, AbortDuringALongStepEndsTheExportAtOnce) {
    // 49 million pixels, 147 MB at 24 bits, so that the reduction and the encoder run well beyond
    // the moment of the click.
    SavePicture("large.bmp", testdata::MakeColourPicture(7000, 7000, 5), ImageTypeBmp);
    OpenMapsFolder();
    struct Case {
        const char* format;
        int step;
    } const cases[] = {{"gif", StepIndexColors}, {"png", StepSaveImage}};
    using Clock = std::chrono::steady_clock;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        Select({"large.bmp"});
        ChooseFormat(c.format);
        prompt.records.clear();
        prompt.responder = [](const RecordingPrompt::Record&) { return PromptAnswer::Yes; };
        ProgressWatcher watcher(*dlg);
        // The user clicks a while into the step; the click counts from then, taken or not.
        std::optional<Clock::time_point> clickDue;
        // The first tick inside the step sets the click for 200 ms later, and the ticks until then
        // return false. If the step is first seen at 1.0 s, the click is due at 1.2 s and the
        // export has to be over before 2.7 s.
        watcher.PressAbortWhen([&](const CConverterDlg& d) {
            if (d.m_lastStep != c.step) return false;
            if (!clickDue) clickDue = Clock::now() + std::chrono::milliseconds(200);
            return Clock::now() >= *clickDue;
        });
        dlg->OnExportImages();
        // Measured from the moment the click was due, not from when it was taken, so a window that
        // stays blocked during the step uses up the same allowance. If the step was never seen
        // this is 0, and the abortPressed check fails instead.
        const double seconds = clickDue ? std::chrono::duration<double>(Clock::now() - *clickDue).count() : 0;
        EXPECT_TRUE(watcher.abortPressed) << "the window took no input while the step ran";
        EXPECT_LT(seconds, 1.5) << "the window did not take the click, or the step did not stop";
        EXPECT_FALSE(Exists(std::string("large.") + c.format));
        EXPECT_EQ(watcher.lastTotal, -1);  // the aborted file does not count
    }
}

// An export that fails while its picture is written or put in place leaves the user's file of
// that name as it was, and nothing else: the disk fills up, or a step of the replacement fails.
TEST_F(ExportTest, FailedExportLeavesTheExistingFileUntouched) {
    MakeMaps();
    struct Case {
        const char* name;
        std::optional<ReplaceStep> failing;  // else a disk too small for the picture (root only)
        int error;
    };
    const Case cases[] = {
        {"a full disk", std::nullopt, ENOSPC},
        {"the data cannot be flushed", ReplaceStep::FlushTemporary, ENOSPC},
        {"the new file cannot take the name", ReplaceStep::PlaceNew, EACCES},
    };
    // Four bytes that are no picture, so a replaced or half-written file cannot be mistaken for
    // the user's own.
    const std::vector<uint8_t> users = {'m', 'i', 'n', 'e'};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prompt.records.clear();
        // The distance from the start of the array is the case's index, so the folders are out0,
        // out1 and out2 and no case sees the files of another.
        const std::filesystem::path out = Folder("out" + std::to_string(&c - cases));
#ifndef _WIN32
        // Declared outside the "if" so that the disk stays in place until the end of the round,
        // when the checks have been made.
        std::optional<testdata::SmallDisk> disk;
        if (!c.failing) {
            if (::geteuid() != 0) {
                GTEST_LOG_(INFO) << "a small disk needs root: not checked";
                // Skips this case alone; the injected failures need no special rights and still
                // run.
                continue;
            }
            disk.emplace(out, 64 * 1024);  // a 24-bit BMP of 200 x 150 takes 90 kB
            if (!disk->mounted()) {
                GTEST_LOG_(INFO) << "no tmpfs here (" << disk->error() << "): not checked";
                continue;
            }
        }
#else
        if (!c.failing) continue;
#endif
        std::filesystem::create_directories(out);
        // Written after the disk is in place, since mounting over the folder would hide a file
        // that was there before.
        testdata::WriteFile(out / "a.bmp", users);
        dlg->m_settings.DstFolderAsSame = 0;
        dlg->m_settings.DstFolder = out.string() + "/";
        Select({"a.bmp"});
        ChooseFormat("bmp");
        {
            // An empty optional equals no step, so on the full disk the hook lets each step
            // through and the error comes from the disk itself. In the second case FlushTemporary
            // gets ENOSPC and the other steps get 0, which lets them go on.
            testdata::ReplaceHook hook([&](ReplaceStep step) { return c.failing == step ? c.error : 0; });
            dlg->OnExportImages();
        }
        const auto messages = Messages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].text, QString::fromStdString("Error while creating/saving file " + out.string() +
                                                           "/a.bmp!\n" + std::strerror(c.error)));
        EXPECT_EQ(testdata::ReadFile(out / "a.bmp"), users);
        // The user's file has to be the only name in the folder, so a temporary file left over
        // from the failed replacement would be found here.
        EXPECT_EQ(testdata::FolderNames(out), std::vector<std::string>{"a.bmp"});
    }
}

TEST_F(ExportTest, UnwritableDestinationIsReportedPerFile) {
    MakeMaps();
    dlg->m_settings.DstFolderAsSame = 0;
    // This folder is not created, so opening the output fails for both files.
    dlg->m_settings.DstFolder = Folder("nowhere").string() + "/";
    Select({"a.bmp", "c.bmp"});
    ChooseFormat("png");
    dlg->OnExportImages();
    const auto messages = Messages();
    // One message for each file: the first failure does not end the batch.
    ASSERT_EQ(messages.size(), 2u);
    QStringList texts;  // in the list's order, which is the folder's enumeration order
    for (const auto& m : messages) {
        texts << m.text;
        EXPECT_EQ(m.caption, "Information");
        EXPECT_EQ(m.icon, PromptIcon::Error);
    }
    // Sorted because the order of the messages follows the list, which may differ between file
    // systems.
    texts.sort();
    const std::string prefix = "Error while creating/saving file " + Folder("nowhere").string();
    const std::string reason = std::string("\n") + std::strerror(ENOENT);
    EXPECT_EQ(texts, QStringList({QString::fromStdString(prefix + "/a.png!" + reason),
                                  QString::fromStdString(prefix + "/c.png!" + reason)}));
}

#ifndef _WIN32
// A destination folder this user may not write: both commands say "Permission denied" for the
// file, and nothing is written there. Run as user nobody (needs root).
TEST_F(ExportTest, ReadOnlyDestinationSaysPermissionDenied) {
    MakeMaps();
    testdata::TempDir out;
    // The owner may do everything, others may read and enter but not write. The other user can
    // thus load the map and reach the destination, and fails only at creating the file.
    const auto readable = std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                          std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                          std::filesystem::perms::others_exec;
    for (const std::filesystem::path& folder : {Folder(), out.path()}) std::filesystem::permissions(folder, readable);
    dlg->m_settings.DstFolderAsSame = 0;
    dlg->m_settings.DstFolder = out.path().string() + "/";
    // Both answers are prepared up front: Yes for the question of the conversion, and the dialog
    // handler for the export.
    AnswerYesToEverything();
    ChooseFormat("png");
    // Goes by index with the output names below, so the order of the two arrays has to match.
    const std::function<void()> commands[] = {[this] { dlg->OnCreateFiles(); }, [this] { dlg->OnExportImages(); }};
    const char* const outputs[] = {"c.zmt2", "c.png"};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(outputs[i]);
        prompt.records.clear();
        Select({"c.bmp"});
        {
            // Acts as the other user until the closing brace, so the command alone runs without
            // rights and the checks run as the user who owns the folders. Without root the whole
            // test is skipped here, not just this round.
            testdata::OtherUser nobody;
            if (!nobody.acting()) GTEST_SKIP() << "only root can act as another user; not checked";
            commands[i]();
        }
        const auto messages = Messages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].text, QString::fromStdString("Error while creating/saving file " + out.path().string() + "/" +
                                                           outputs[i] + "!\n" + std::strerror(EACCES)));
        EXPECT_TRUE(testdata::FolderNames(out.path()).empty());
    }
}
#endif

}  // namespace
