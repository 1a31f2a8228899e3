// Folders and files dropped on the main window or given to the program: the folder opens,
// the files are selected; a lone map opens in the viewer; nothing is taken during a command.
#include <gtest/gtest.h>

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QSettings>
#include <QUrl>

#include <filesystem>
#include <string>
#include <vector>

#include "WindowTestFixture.h"
#include "app/ConverterApp.h"
#include "commands/InputBlocker.h"

namespace fs = std::filesystem;

namespace {

// The tests share one small tree: charts holds a.png, b.png, c.png and the folder inner, other
// holds d.png, and e.png lies at the top. The window moves the current folder of the whole process
// when it opens a folder, so the tests check that as well as the list.
class DropTest : public guitest::WindowTest {
protected:
    void SetUp() override {
        guitest::WindowTest::SetUp();
        // Creating inner creates charts on the way. The folders have to exist before the pictures
        // are saved into them.
        fs::create_directories(Folder("charts/inner"));
        fs::create_directories(Folder("other"));
        for (const char* name : {"charts/a.png", "charts/b.png", "charts/c.png", "other/d.png", "e.png"})
            SavePicture(name, testdata::MakeColourPicture(8, 8), ImageTypePng);
    }

    QString PathOf(const std::string& name) const { return QString::fromStdString(Folder(name).string()); }

    // A drop of these addresses on the window; whether the drag was taken.
    bool Drop(const QList<QUrl>& urls) {
        // Both events hold only a pointer to this data, so it must outlive them.
        QMimeData data;
        data.setUrls(urls);
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        // Starts the event as refused, so that an accepted state afterwards can only come from its
        // handling.
        enter.ignore();
        QApplication::sendEvent(dlg.get(), &enter);
        // As in a real drag, no drop follows when the enter event was refused.
        if (!enter.isAccepted()) return false;
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        drop.ignore();
        QApplication::sendEvent(dlg.get(), &drop);
        return drop.isAccepted();
    }
    // Keeps the order given, which matters because the first address decides the folder and the
    // focus.
    QList<QUrl> Files(std::initializer_list<const char*> names) const {
        QList<QUrl> urls;
        for (const char* name : names) urls.push_back(QUrl::fromLocalFile(PathOf(name)));
        return urls;
    }

    // Gives the names in list order, not in the order dropped: a drop of c.png and a.png yields
    // a.png, c.png.
    std::vector<std::string> SelectedNames(CConverterDlg& window) const {
        std::vector<std::string> names;
        for (int i = 0; i < window.ItemCount(); ++i)
            if (window.IsItemSelected(i)) names.push_back(window.ItemText(i));
        return names;
    }
    std::string Focused(CConverterDlg& window) const {
        // A negative index means that no item has the focus; the empty string then avoids asking
        // for the text of item -1.
        return window.FocusedItem() < 0 ? "" : window.ItemText(window.FocusedItem());
    }
    std::string Current() const { return fs::current_path().string(); }
};

TEST_F(DropTest, ADroppedFolderOpensAndDroppedFilesAreSelectedInTheirs) {
    // The selected names are written in list order, so inner stands before a.png. An opened folder
    // is expected to have its ".." row selected and focused.
    struct Case {
        const char* name;
        QList<QUrl> urls;
        std::string folder;  // under the maps folder
        std::vector<std::string> selected;
        std::string focused;
    } cases[] = {
        {"a folder", Files({"charts"}), "charts", {".."}, ".."},
        {"a folder and files: the first decides", Files({"charts/inner", "charts/a.png"}), "charts/inner", {".."}, ".."},
        {"one file", Files({"charts/b.png"}), "charts", {"b.png"}, "b.png"},
        {"files, the first focused", Files({"charts/c.png", "charts/a.png"}), "charts", {"a.png", "c.png"}, "c.png"},
        {"files of two folders: the first one's", Files({"charts/a.png", "other/d.png", "charts/b.png"}), "charts",
         {"a.png", "b.png"}, "a.png"},
        {"a file and a folder beside it", Files({"charts/a.png", "charts/inner"}), "charts", {"inner", "a.png"},
         "a.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No case expects the folder other, so starting each one there proves that the drop itself
        // changed the folder.
        dlg->ChangeFolder(Folder("other").string());
        EXPECT_TRUE(Drop(c.urls));
        EXPECT_EQ(Current(), Folder(c.folder).string());
        EXPECT_EQ(dlg->m_folderEdit->text().toStdString(), Folder(c.folder).string());
        // With a.png, other/d.png and b.png dropped, charts opens for a.png, d.png is passed over
        // and b.png is still selected, although it comes after the stray file.
        EXPECT_EQ(SelectedNames(*dlg), c.selected);
        EXPECT_EQ(Focused(*dlg), c.focused);
    }
}

TEST_F(DropTest, OnlyLocalFilesAreTaken) {
    dlg->ChangeFolder(Folder("other").string());
    EXPECT_FALSE(Drop({QUrl("https://example.com/chart.kap")}));
    EXPECT_FALSE(Drop({}));
    EXPECT_EQ(Current(), Folder("other").string());
    // One local path is enough for the drop to be taken. The web address is skipped although it
    // comes first, so charts decides the folder.
    EXPECT_TRUE(Drop({QUrl("https://example.com/chart.kap"), QUrl::fromLocalFile(PathOf("charts"))}));
    EXPECT_EQ(Current(), Folder("charts").string());
}

// While a command runs the window takes no input: a drop would change the folder that the
// command's names are relative to.
TEST_F(DropTest, NothingIsDroppedWhileACommandRuns) {
    dlg->ChangeFolder(Folder("other").string());
    {
        // The blocker works for as long as it lives; the closing brace ends it, and the same drop
        // is then taken.
        InputBlocker blocker(dlg.get());
        // The result is not checked here: what counts is that the folder stays the same.
        Drop(Files({"charts"}));
        EXPECT_EQ(Current(), Folder("other").string());
    }
    EXPECT_TRUE(Drop(Files({"charts"})));
    EXPECT_EQ(Current(), Folder("charts").string());
}

// Files given to the program (dropped on it, or "Open with") start the window in the first
// one's folder with them selected.
TEST_F(DropTest, TheProgramsArgumentsOpenTheirFolderWithTheFilesSelected) {
    dlg.reset();
    CConverterDlg window;
    window.SetUserPrompt(&prompt);
    // The paths are handed over before the window is shown, and the checks wait until it is
    // exposed.
    window.SetStartPaths({PathOf("charts/b.png"), PathOf("charts/c.png")});
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(Current(), Folder("charts").string());
    EXPECT_EQ(window.m_folderEdit->text().toStdString(), Folder("charts").string());
    EXPECT_EQ(SelectedNames(window), (std::vector<std::string>{"b.png", "c.png"}));
    EXPECT_EQ(Focused(window), "b.png");
}

// Relative arguments name files of the folder the program was started in, not of the folder
// it remembers, even where that one holds a file of the same name.
TEST_F(DropTest, RelativeArgumentsAreTakenFromTheFolderStartedIn) {
    // A decoy: if b.png were looked up in the remembered folder, it would be found there and
    // selected too, and only the folder check would tell the difference.
    SavePicture("other/b.png", testdata::MakeColourPicture(8, 8), ImageTypePng);
    struct Case {
        QStringList arguments;  // given in the charts folder
        std::string folder;
        std::vector<std::string> selected;
    } const cases[] = {
        {{"b.png"}, "charts", {"b.png"}},
        {{"./c.png", "a.png"}, "charts", {"a.png", "c.png"}},
        {{"../other/d.png"}, "other", {"d.png"}},
        {{"inner"}, "charts/inner", {".."}},
    };
    dlg.reset();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(" ").toStdString());
        // Stored again in each round, because a window that opens a folder saves it as SrcFolder.
        QSettings(QSettings::NativeFormat, QSettings::UserScope, "Velbrisk", "zmt2tool")
            .setValue("SrcFolder", PathOf("other"));
        // Also set in each round, before the window is made: the third case ends in other, where
        // the fourth case's inner does not exist.
        ASSERT_TRUE(QDir::setCurrent(PathOf("charts")));
        CConverterDlg window;
        window.SetUserPrompt(&prompt);
        window.SetStartPaths(c.arguments);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        EXPECT_EQ(Current(), Folder(c.folder).string());
        EXPECT_EQ(SelectedNames(window), c.selected);
    }
}

TEST(StartArguments, OneMapAloneOpensTheViewer) {
    testdata::TempDir dir;
    // This folder is the only path of the table that exists. It shows that a map's ending is not
    // enough when the path is a folder, while names of files that do not exist still count as
    // maps.
    fs::create_directories(dir / "folder.zmt2");
    const QString folder = QString::fromStdString((dir / "folder.zmt2").string());
    struct Case {
        QStringList paths;
        bool viewer;
    } cases[] = {
        {{"chart.zmt2"}, true},
        {{"C:\\maps\\CHART.ZMT2"}, true},
        {{"/maps/chart.zmt2"}, true},
        {{"chart.zmt2", "other.zmt2"}, false},
        {{"chart.png"}, false},
        {{"chart.zmt2.png"}, false},
        {{}, false},
        {{folder}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.paths.join(" ").toStdString());
        // Upper and lower case in the ending are equal, and only the last ending counts, so
        // chart.zmt2.png is no map. An empty list and two maps both give false.
        EXPECT_EQ(IsLoneMap(c.paths), c.viewer);
    }
}

}  // namespace
