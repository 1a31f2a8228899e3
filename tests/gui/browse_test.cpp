// Folder navigation, the file list and the folder browser.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QSettings>
#include <QTest>
#include <QTreeWidget>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "RecordingPrompt.h"
#include "app/ConverterDlg.h"
#include "browse/FileListOrder.h"
#include "browse/FileListText.h"
#include "browse/FolderDlg.h"
#include "support/TestData.h"

namespace fs = std::filesystem;

namespace {

// Makes the one QApplication that widgets need, or does nothing if there is one already.
// QApplication keeps references to argc and argv for its whole life, so both are static.
void EnsureApplication() {
    static int argc = 1;
    static char name[] = "browse_test";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) {
        // The last argument 0 keeps a platform already set in the environment. The variable has to
        // be set before the application is constructed, because the platform plugin is chosen
        // then.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        new QApplication(argc, argv);
    }
}

// Makes or replaces a file of exactly size bytes, filled up with zeros after the first one. The
// stream is a temporary, so it is flushed and closed before resize_file runs. The contents are no
// real picture; only names and sizes matter to these tests.
void MakeFile(const fs::path& path, uintmax_t size) {
    std::ofstream(path).put('x');
    fs::resize_file(path, size);
}

// Counts the conversions the window would start.
class CountingDlg : public CConverterDlg {
public:
    int creates = 0;
    int selectedFiles = 0;  // as the last conversion counted them
    // Replaces the conversion itself, so no test writes output. The count is taken inside the call
    // because the selection may differ by the time a test looks.
    void OnCreateFiles() override {
        ++creates;
        selectedFiles = CountSelectedFiles(nullptr);
    }
};

// Exists only for its constructor, which runs at the place in the member order where the fixture
// declares it.
struct ApplicationFirst {
    ApplicationFirst() { EnsureApplication(); }
};

// Each test gets a fresh temporary folder, a scripted prompt and a window that is initialised but
// not shown. The window works on the process's current folder, so these tests cannot run in
// parallel within one process.
class BrowseTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Settings objects made from here on for the user scope use this test's own folder. Both
        // formats are redirected, and before OnInitDialog runs, so a test neither reads nor
        // changes the settings of the user.
        const QString config = QString::fromStdString((m_dir / "config").string());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config);
        // sub: a.JPG, b.txt, c.ozf2, d and a folder e.png.
        m_sub = m_dir / "sub";
        // create_directories also makes sub itself, which the files below need. The folder named
        // like a picture shows that folders are told apart by what they are, not by extension.
        fs::create_directories(m_sub / "e.png");
        MakeFile(m_sub / "a.JPG", 10);
        MakeFile(m_sub / "b.txt", 10);
        MakeFile(m_sub / "c.ozf2", 2048);
        MakeFile(m_sub / "d", 10);
        m_savedCurrent = fs::current_path();
        // Must come before OnInitDialog: the tests expect the first list and the folder edit to
        // show sub without any call of ChangeFolder.
        fs::current_path(m_sub);
        m_dlg.SetUserPrompt(&m_prompt);
        m_dlg.OnInitDialog();
    }
    // Runs before the members are destroyed, so the process has left the temporary folder by the
    // time m_dir goes away.
    void TearDown() override { fs::current_path(m_savedCurrent); }

    // Gives the row of the item with exactly this text, letter case included, or -1.
    int Find(const std::string& name) {
        for (int i = 0; i < m_dlg.ItemCount(); ++i)
            if (m_dlg.ItemText(i) == name)
                return i;
        return -1;
    }
    // The name behind the index must be in the list: topLevelItem gives null for -1, and neither
    // this method nor Select checks for it.
    std::string Column1(int index) { return m_dlg.m_fileList->topLevelItem(index)->text(1).toStdString(); }
    void Select(const std::string& name) { m_dlg.m_fileList->topLevelItem(Find(name))->setSelected(true); }
    // NoUpdate moves the current item and leaves the selection alone, while Select adds to the
    // selection and leaves the current item alone. Tests combine the two to tell focus from
    // selection.
    void Focus(const std::string& name) {
        m_dlg.m_fileList->selectionModel()->setCurrentIndex(m_dlg.m_fileList->model()->index(Find(name), 0),
                                                            QItemSelectionModel::NoUpdate);
    }
    // The names come in list order, not in the order of selecting, so expected values have to be
    // written in list order too.
    std::vector<std::string> SelectedNames() {
        std::vector<std::string> names;
        for (int i = 0; i < m_dlg.ItemCount(); ++i)
            if (m_dlg.IsItemSelected(i))
                names.push_back(m_dlg.ItemText(i));
        return names;
    }
    std::string Focused() { return m_dlg.FocusedItem() < 0 ? "" : m_dlg.ItemText(m_dlg.FocusedItem()); }
    // Focus changes and key presses reach the widgets as they would for a user only when the
    // window is active. A failed ASSERT here ends just this helper; the test goes on with the
    // failure recorded.
    void ShowActive() {
        m_dlg.show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&m_dlg));
    }

    // Has to stay above m_dlg: members are constructed in the order of declaration, and a widget
    // made before the application ends the program.
    ApplicationFirst m_application;
    testdata::TempDir m_dir;
    fs::path m_sub;
    fs::path m_savedCurrent;
    RecordingPrompt m_prompt;
    CountingDlg m_dlg;
};

// The unit follows from the size before rounding: 1048575 / 1024 is 1023.999, shown as 1024.0 K,
// and only 1048576 turns into 1.0 M. There is no unit above M, so 5 * 1024 * 1024 * 1024 bytes
// read 5120.0 M.
TEST(FileListText, SizeTexts) {
    const std::pair<uint64_t, const char*> cases[] = {
        {0, "0"},          {1023, "1023"},           {1024, "1.0 K"},        {1536, "1.5 K"},
        {1048575, "1024.0 K"}, {1048576, "1.0 M"},   {5368709120ull, "5120.0 M"}};
    for (const auto& [size, text] : cases)
        EXPECT_EQ(FormatSizeText(size), text) << size;
}

// Only what follows the last dot counts, as a whole and in either letter case: a.b.png is listed,
// x.png.bak and x.jpgx are not. A name that is nothing but an extension is listed, while png
// without a dot is not.
TEST(FileListText, ListedExtensions) {
    const std::pair<const char*, bool> cases[] = {
        {"a.JPG", true},    {"c.ozf2", true},  {"x.Tiff", true},  {"x.tif", true},   {"m.mjp", true},
        {"k.KAP", true},    {"z.zmt2", true},  {"i.ico", true},   {"g.gif", true},   {"b.bmp", true},
        {"p.jpeg", true},   {"a.b.png", true}, {".png", true},    {"b.txt", false},  {"d", false},
        {"png", false},     {"x.png.bak", false}, {"x.", false},  {"x.jpgx", false}, {"x.zmt", false},
        {"old.nos", true},  {"old.NO1", true}, {"x.no2", false},  {"m.ozfx3", true}, {"m.OZF3", true},
        {"m.ozf4", false}};
    for (const auto& [name, listed] : cases)
        EXPECT_EQ(HasListedExtension(name), listed) << name;
}

// Upper-casing is what puts [x and _x after zz.kap: Z is 0x5A, [ is 0x5B and _ is 0x5F, whereas a
// lower-case z, 0x7A, would follow them. The two dots need a rule of their own, since ! (0x21) is
// below the dot (0x2E).
TEST(FileListOrder, LikeTheWindowsEnumerationOfAFolder) {
    // Already in order: ".." first, then by upper-cased code units, shorter names first on
    // a common start, exact names breaking ties of case.
    const std::vector<QString> ordered = {"..", "!x", "#x",    "-x", ".hidden", "0",  "10.png", "9.png",
                                          "A",  "a",  "a.b",   "ab", "a_b",     "b",  "B.kap",  "Zulu",
                                          "zz.kap", "[x", "_x", "~x", QString::fromUtf8("\u00e4x"),
                                          QString::fromUtf8("\u00c9x")};
    for (size_t i = 0; i < ordered.size(); ++i) {
        // No name comes before itself, which std::sort demands of a comparison.
        EXPECT_FALSE(EnumeratesBefore(ordered[i], ordered[i])) << ordered[i].toStdString();
        // Tests every pair in both directions, not just neighbours, so an order that is not
        // transitive is caught as well.
        for (size_t j = i + 1; j < ordered.size(); ++j) {
            EXPECT_TRUE(EnumeratesBefore(ordered[i], ordered[j]))
                << ordered[i].toStdString() << " before " << ordered[j].toStdString();
            EXPECT_FALSE(EnumeratesBefore(ordered[j], ordered[i]))
                << ordered[j].toStdString() << " after " << ordered[i].toStdString();
        }
    }
}

TEST_F(BrowseTest, ListsEachGroupByNameWithoutRegardToCase) {
    for (const char* folder : {"zeta", "Alpha", "beta", "_under"})
        fs::create_directories(m_sub / folder);
    for (const char* file : {"Zulu.kap", "b.png", "A.gif", "a2.tif", "_x.bmp"})
        MakeFile(m_sub / file, 10);
    // The folders and files were made after OnInitDialog had read the folder, so the list must be
    // filled again to show them.
    m_dlg.FillFileList();
    std::vector<std::string> names;
    for (int i = 0; i < m_dlg.ItemCount(); ++i)
        names.push_back(m_dlg.ItemText(i));
    // Folders come first and files after them, each group sorted by itself. The underscore sorts
    // behind Z in both, and a.JPG precedes a2.tif because the dot (0x2E) is below 2 (0x32).
    EXPECT_EQ(names, (std::vector<std::string>{"..", "Alpha", "beta", "e.png", "zeta", "_under", "A.gif", "a.JPG",
                                               "a2.tif", "b.png", "c.ozf2", "Zulu.kap", "_x.bmp"}));
}

TEST_F(BrowseTest, ListsFoldersFirstThenConvertibleFilesWithTheirSizes) {
    // Four items are the way up, the folder e.png and the two convertible files; b.txt and d are
    // left out.
    ASSERT_EQ(m_dlg.ItemCount(), 4);
    std::vector<std::string> folders = {m_dlg.ItemText(0), m_dlg.ItemText(1)};
    // Sorting both pairs keeps this test to the grouping; the order within a group is checked
    // elsewhere.
    std::sort(folders.begin(), folders.end());
    EXPECT_EQ(folders, (std::vector<std::string>{"..", "e.png"}));
    EXPECT_EQ(Column1(0), "<DIR>");
    EXPECT_EQ(Column1(1), "<DIR>");
    std::vector<std::string> files = {m_dlg.ItemText(2), m_dlg.ItemText(3)};
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"a.JPG", "c.ozf2"}));
    EXPECT_EQ(Column1(Find("a.JPG")), "10");
    EXPECT_EQ(Column1(Find("c.ozf2")), "2.0 K");
    EXPECT_FALSE(m_dlg.m_fileList->topLevelItem(Find("a.JPG"))->icon(0).isNull());
}

TEST_F(BrowseTest, SizeTextsInTheList) {
    const std::pair<const char*, uintmax_t> files[] = {
        {"s1.png", 1023}, {"s2.png", 1024}, {"s3.png", 1048575}, {"s4.png", 1048576}};
    for (const auto& [name, size] : files)
        MakeFile(m_sub / name, size);
    m_dlg.FillFileList();
    EXPECT_EQ(Column1(Find("s1.png")), "1023");
    EXPECT_EQ(Column1(Find("s2.png")), "1.0 K");
    EXPECT_EQ(Column1(Find("s3.png")), "1024.0 K");
    EXPECT_EQ(Column1(Find("s4.png")), "1.0 M");
}

TEST_F(BrowseTest, FillingTheListDropsTheLoadedPictureAndSelection) {
    // The state of a loaded picture is set by hand, because the files in sub cannot be decoded.
    m_dlg.m_image = testdata::MakeColourPicture(4, 4);
    m_dlg.m_preview = testdata::MakeColourPicture(4, 4);
    m_dlg.m_loadedName = "a.JPG";
    Select("a.JPG");
    m_dlg.StartPreviewTimer();
    m_dlg.FillFileList();
    EXPECT_FALSE(m_dlg.m_image.IsValid());
    EXPECT_FALSE(m_dlg.m_preview.IsValid());
    EXPECT_TRUE(m_dlg.m_loadedName.empty());
    EXPECT_FALSE(m_dlg.IsPreviewTimerActive());
    EXPECT_TRUE(SelectedNames().empty());
}

TEST_F(BrowseTest, BackspaceGoesUpAndSelectsTheFolderJustLeft) {
    // Two sibling folders: at most one of them can be the first item, which is selected anyway.
    fs::create_directories(m_sub / "x1");
    ShowActive();
    for (const char* left : {"e.png", "x1"}) {
        // The name is relative to the current folder, which is sub again at the start of each
        // round thanks to the Backspace of the round before.
        m_dlg.ChangeFolder(left);
        ASSERT_EQ(fs::current_path(), m_sub / left);
        m_dlg.m_fileList->setFocus();
        QTest::keyClick(m_dlg.m_fileList, Qt::Key_Backspace);
        EXPECT_EQ(fs::current_path(), m_sub);
        EXPECT_EQ(m_dlg.m_folderEdit->text().toStdString(), m_sub.string());
        // Neither folder is the first item, which is the one going up, so a fallback to the first
        // item would fail here.
        EXPECT_EQ(SelectedNames(), std::vector<std::string>{left});
        EXPECT_EQ(Focused(), left);
    }
    // The whole record was saved with the new folder.
    QSettings raw(QSettings::NativeFormat, QSettings::UserScope, "Velbrisk", "zmt2tool");
    EXPECT_EQ(raw.value("SrcFolder").toString().toStdString(), m_sub.string());
    // The number has to follow when a value is added to the saved record or taken from it.
    EXPECT_EQ(raw.allKeys().size(), 15);  // every value of the record
}

TEST_F(BrowseTest, BackspaceAtTheRootKeepsTheFolderAndSelectsTheFirstItem) {
    m_dlg.ChangeFolder("/");
    ShowActive();
    m_dlg.m_fileList->setFocus();
    QTest::keyClick(m_dlg.m_fileList, Qt::Key_Backspace);
    EXPECT_EQ(fs::current_path(), fs::path("/"));
    EXPECT_EQ(m_dlg.m_settings.SrcFolder, "/");
    // Guards the ItemText(0) below; what the root holds depends on the machine, so no name is
    // expected.
    ASSERT_GT(m_dlg.ItemCount(), 0);
    EXPECT_EQ(Find(".."), -1);  // no way up from the root
    EXPECT_EQ(SelectedNames(), std::vector<std::string>{m_dlg.ItemText(0)});
    EXPECT_EQ(m_dlg.FocusedItem(), 0);
}

TEST_F(BrowseTest, AFolderThatCannotBeEnteredKeepsTheCurrentOneButRefreshes) {
    MakeFile(m_sub / "new.png", 5);
    m_dlg.ChangeFolder((m_dir / "missing").string());
    EXPECT_EQ(fs::current_path(), m_sub);
    EXPECT_EQ(m_dlg.m_settings.SrcFolder, m_sub.string());
    // The file was made after the last listing, so finding it proves that the folder was read
    // again although the change failed.
    EXPECT_GE(Find("new.png"), 0);
    EXPECT_EQ(m_dlg.FocusedItem(), 0);
}

TEST_F(BrowseTest, CountSelectedFilesIgnoresFoldersAndVanishedNames) {
    for (const char* name : {"..", "e.png", "a.JPG", "c.ozf2"})
        Select(name);
    Focus("c.ozf2");
    // A value that must not survive: the method has to overwrite the text even when no file has
    // the focus.
    std::string focused = "stale";
    EXPECT_EQ(m_dlg.CountSelectedFiles(&focused), 2);
    EXPECT_EQ(focused, "c.ozf2");
    EXPECT_EQ(m_dlg.CountSelectedFiles(nullptr), 2);

    Focus("e.png");
    EXPECT_EQ(m_dlg.CountSelectedFiles(&focused), 2);
    EXPECT_EQ(focused, "");  // a focused folder is no file

    // The list is not filled again, so the item stays there, selected and focused. The lower count
    // shows that the method looks at the disk and not only at the list.
    fs::remove(m_sub / "c.ozf2");
    Focus("c.ozf2");
    EXPECT_EQ(m_dlg.CountSelectedFiles(&focused), 1);
    EXPECT_EQ(focused, "");
}

TEST_F(BrowseTest, RestoreSelectionMatchesTheNameExactlyElseTheFirstItem) {
    const std::pair<std::string, std::string> cases[] = {
        {"c.ozf2", "c.ozf2"}, {"A.JPG", ""}, {"", ""}, {"gone.png", ""}};
    for (const auto& [name, expected] : cases) {
        // Filling drops the selection of the case before, so each case starts without one.
        m_dlg.FillFileList();
        m_dlg.RestoreSelection(name);
        const std::string want = expected.empty() ? m_dlg.ItemText(0) : expected;
        EXPECT_EQ(SelectedNames(), std::vector<std::string>{want}) << name;
        EXPECT_EQ(Focused(), want) << name;
    }
    // With no items there is not even a first one to fall back to, and nothing gets the focus.
    m_dlg.m_fileList->clear();
    m_dlg.RestoreSelection("a.JPG");
    EXPECT_EQ(m_dlg.FocusedItem(), -1);
}

TEST_F(BrowseTest, EnterAndDoubleClickOpenAFolderOrStartTheConversion) {
    ShowActive();
    // A focused folder opens, whatever else is selected.
    Select("a.JPG");
    Select("c.ozf2");
    // Moves only the focus, so both files stay selected and the test shows that the focused item
    // decides.
    Focus("e.png");
    m_dlg.m_fileList->setFocus();
    QTest::keyClick(m_dlg.m_fileList, Qt::Key_Return);
    EXPECT_EQ(fs::current_path(), m_sub / "e.png");
    EXPECT_EQ(m_dlg.m_folderEdit->text().toStdString(), (m_sub / "e.png").string());
    EXPECT_EQ(m_dlg.creates, 0);

    // Back up, then a focused file with a selection converts.
    QTest::keyClick(m_dlg.m_fileList, Qt::Key_Backspace);
    // Going up has left e.png selected, and this adds the file to it. The focus then moves to the
    // file, so Enter converts and does not open the folder.
    Select("a.JPG");
    Focus("a.JPG");
    // Key_Enter is the key of the number pad, Key_Return the main one; both have to work.
    QTest::keyClick(m_dlg.m_fileList, Qt::Key_Enter);
    EXPECT_EQ(m_dlg.creates, 1);
    EXPECT_EQ(fs::current_path(), m_sub);

    // Double click on a folder item opens it.
    const QRect rect = m_dlg.m_fileList->visualItemRect(m_dlg.m_fileList->topLevelItem(Find("e.png")));
    QTest::mouseClick(m_dlg.m_fileList->viewport(), Qt::LeftButton, {}, rect.center());
    QTest::mouseDClick(m_dlg.m_fileList->viewport(), Qt::LeftButton, {}, rect.center());
    EXPECT_EQ(fs::current_path(), m_sub / "e.png");
    EXPECT_EQ(m_dlg.creates, 1);
}

TEST_F(BrowseTest, DoubleClickOnOneOfSeveralSelectedFilesConvertsThemAll) {
    MakeFile(m_sub / "f.png", 10);
    m_dlg.FillFileList();
    ShowActive();
    Select("a.JPG");
    Select("c.ozf2");
    Select("f.png");
    Focus("a.JPG");
    // A double click arrives as a click followed by the double click.
    const QRect rect = m_dlg.m_fileList->visualItemRect(m_dlg.m_fileList->topLevelItem(Find("c.ozf2")));
    // On its own this click would cut the selection down to c.ozf2, as the end of the test shows.
    // The double click that follows must still convert all three files and leave them selected.
    QTest::mouseClick(m_dlg.m_fileList->viewport(), Qt::LeftButton, {}, rect.center());
    QTest::mouseDClick(m_dlg.m_fileList->viewport(), Qt::LeftButton, {}, rect.center());
    EXPECT_EQ(m_dlg.creates, 1);
    EXPECT_EQ(m_dlg.selectedFiles, 3);
    EXPECT_EQ(SelectedNames(), (std::vector<std::string>{"a.JPG", "c.ozf2", "f.png"}));
    EXPECT_EQ(Focused(), "c.ozf2");

    // A single click on one of them still selects it alone, and a double click then acts on it.
    QTest::mouseClick(m_dlg.m_fileList->viewport(), Qt::LeftButton, {}, rect.center());
    EXPECT_EQ(SelectedNames(), (std::vector<std::string>{"c.ozf2"}));
    QTest::mouseClick(m_dlg.m_fileList->viewport(), Qt::LeftButton, {}, rect.center());
    QTest::mouseDClick(m_dlg.m_fileList->viewport(), Qt::LeftButton, {}, rect.center());
    EXPECT_EQ(m_dlg.creates, 2);
    // The selection before this double click was c.ozf2 alone, so one file is counted and the
    // earlier three do not come back.
    EXPECT_EQ(m_dlg.selectedFiles, 1);
}

TEST_F(BrowseTest, EnterWithNothingSelectedDoesNothing) {
    ShowActive();
    Focus("a.JPG");  // focused but not selected
    m_dlg.m_fileList->setFocus();
    QTest::keyClick(m_dlg.m_fileList, Qt::Key_Return);
    EXPECT_EQ(m_dlg.creates, 0);
    EXPECT_EQ(fs::current_path(), m_sub);
}

TEST_F(BrowseTest, TypingAFolderChangesToItAndKeepsTheText) {
    fs::create_directories(m_dir / "typed" / "inner");
    const std::string typed = (m_dir / "typed").string();
    m_dlg.m_folderEdit->clear();
    // The text arrives key by key, and the folder already changes once "typed" is complete. If the
    // window rewrote the edit at that moment, the remaining keys would land in another text.
    QTest::keyClicks(m_dlg.m_folderEdit, QString::fromStdString(typed + "/inner"));
    // Each text that formed an existing folder changed the folder; the last one counts.
    EXPECT_EQ(fs::current_path(), m_dir / "typed" / "inner");
    EXPECT_EQ(m_dlg.m_folderEdit->text().toStdString(), typed + "/inner");
    EXPECT_EQ(m_dlg.m_settings.SrcFolder, (m_dir / "typed" / "inner").string());
}

TEST_F(BrowseTest, EnterInTheFolderEditDoesNothing) {
    ShowActive();
    m_dlg.m_folderEdit->setFocus();
    m_dlg.m_folderEdit->setText("no such folder");
    QTest::keyClick(m_dlg.m_folderEdit, Qt::Key_Return);
    // Enter in a line edit is also passed on to the window, where it could close a dialog or press
    // a default button. The checks here and below rule out both, as well as a message.
    EXPECT_TRUE(m_dlg.isVisible());
    EXPECT_EQ(m_dlg.m_folderEdit->text(), "no such folder");
    EXPECT_TRUE(m_prompt.records.empty());
    EXPECT_EQ(m_prompt.dialogsRun, 0);
    EXPECT_EQ(m_dlg.creates, 0);
    EXPECT_EQ(fs::current_path(), m_sub);
}

TEST_F(BrowseTest, LeavingTheEditWithAnInvalidFolderReportsItAndRestoresThePath) {
    m_dlg.ChangeFolder(m_sub.string());
    m_dlg.m_folderEdit->setText(QString::fromStdString(m_sub.string()));
    ShowActive();
    m_dlg.m_folderEdit->setFocus();
    m_dlg.m_folderEdit->setText(QString::fromStdString((m_sub / "nope").string()));
    // Taking the focus away is what triggers the check; the wrong text alone has reported nothing
    // so far. The handling is finished when setFocus returns, so the record can be read at once.
    m_dlg.m_fileList->setFocus();
    ASSERT_EQ(m_prompt.records.size(), 1u);
    EXPECT_EQ(m_prompt.records[0].text, "Invalid folder name");
    EXPECT_EQ(m_prompt.records[0].caption, "Error");
    EXPECT_EQ(m_prompt.records[0].icon, PromptIcon::Error);
    EXPECT_EQ(m_dlg.m_folderEdit->text().toStdString(), m_sub.string());
    EXPECT_EQ(fs::current_path(), m_sub);

    // A valid relative folder on leaving: changes into it, no message.
    m_dlg.m_folderEdit->setFocus();
    // Unblocked, setText would change into e.png at once, and the focus loss would then look for
    // another e.png inside it.
    m_dlg.m_folderEdit->blockSignals(true);  // only the focus loss acts
    m_dlg.m_folderEdit->setText("e.png");
    m_dlg.m_folderEdit->blockSignals(false);
    m_dlg.m_fileList->setFocus();
    EXPECT_EQ(m_prompt.records.size(), 1u);
    EXPECT_EQ(fs::current_path(), m_sub / "e.png");
}

TEST_F(BrowseTest, LeavingTheEditUnchangedOrClosingTheWindowShowsNoMessage) {
    // The edit of a first start, showing the start folder, entered and left.
    ShowActive();
    ASSERT_EQ(m_dlg.m_folderEdit->text().toStdString(), m_sub.string());
    m_dlg.m_folderEdit->setFocus();
    m_dlg.m_fileList->setFocus();
    // The folder shown, entered and left.
    m_dlg.ChangeFolder(m_sub.string());
    m_dlg.m_folderEdit->setText(QString::fromStdString(m_sub.string()));
    m_dlg.m_folderEdit->setFocus();
    m_dlg.m_fileList->setFocus();
    EXPECT_TRUE(m_prompt.records.empty());
    // A wrong text left in the edit as the window closes.
    m_dlg.m_folderEdit->setFocus();
    // Keeps the change of text from being handled, so closing the window is the only event that
    // could bring up the message.
    m_dlg.m_folderEdit->blockSignals(true);
    m_dlg.m_folderEdit->setText("no such folder");
    m_dlg.m_folderEdit->blockSignals(false);
    m_dlg.close();
    EXPECT_FALSE(m_dlg.isVisible());
    EXPECT_TRUE(m_prompt.records.empty());
}

// Walks the browser's tree down to path, expanding as a user would.
QTreeWidgetItem* Reveal(CFolderTree* tree, const fs::path& path) {
    // The single top item stands for the root, and relative_path drops the root from the path, so
    // the walk starts with the first folder below it.
    QTreeWidgetItem* item = tree->topLevelItem(0);
    for (const fs::path& part : path.relative_path()) {
        // Children are read on expansion, so this has to come before the search. The item finally
        // returned is not expanded itself, which the caller relies on.
        item->setExpanded(true);
        QTreeWidgetItem* next = nullptr;
        for (int i = 0; i < item->childCount() && !next; ++i)
            if (item->child(i)->text(0).toStdString() == part.string())
                next = item->child(i);
        // Null means that one part of the path is not in the tree.
        if (!next)
            return nullptr;
        item = next;
    }
    return item;
}

TEST_F(BrowseTest, FolderBrowserStartsAtTheRootAndFillsOneLevelAtATime) {
    for (const char* name : {"b", "A", "c10", "c9", "a2"})
        fs::create_directories(m_dir / "tree" / name);
    fs::create_directories(m_dir / "tree" / "b" / "leaf");
    MakeFile(m_dir / "tree" / "file.png", 1);

    CFolderDlg dialog;
    CFolderTree* tree = dialog.m_tree;
    QTreeWidgetItem* root = tree->topLevelItem(0);
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(root->isExpanded());
    EXPECT_EQ(tree->currentItem(), root);
    EXPECT_EQ(dialog.SelectedPath, "/");
    EXPECT_EQ(dialog.windowTitle(), "Change folder");

    QTreeWidgetItem* folder = Reveal(tree, m_dir / "tree");
    ASSERT_NE(folder, nullptr);
    // Not read before it is opened, but shows that it can be.
    EXPECT_EQ(folder->childCount(), 0);
    EXPECT_EQ(folder->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
    folder->setExpanded(true);
    QStringList names;
    for (int i = 0; i < folder->childCount(); ++i)
        names << folder->child(i)->text(0);
    // Names are compared character by character, not by numeric value: c10 precedes c9 because 1
    // is below 9.
    EXPECT_EQ(names, (QStringList{"A", "a2", "b", "c10", "c9"}));  // folders only, letter case ignored
    // Item 2 is b, which holds leaf and so offers to open; item 0 is A, which is empty and does
    // not.
    EXPECT_EQ(folder->child(2)->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
    EXPECT_NE(folder->child(0)->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
    // A second expansion adds nothing.
    folder->setExpanded(false);
    folder->setExpanded(true);
    // Five and not ten: the children read the first time are kept and not added again.
    EXPECT_EQ(folder->childCount(), 5);

    // Selecting reads the children once and gives the path.
    tree->setCurrentItem(folder->child(2));
    EXPECT_EQ(dialog.SelectedPath, (m_dir / "tree" / "b").string());
    // The folder b was never expanded here, so the one child, leaf, was read by the selection
    // alone.
    EXPECT_EQ(folder->child(2)->childCount(), 1);

    // A folder that is gone gives no path.
    fs::remove(m_dir / "tree" / "c9");
    // Item 4 is c9, still in the tree though gone from the disk. The path has to become empty and
    // not stay at the folder chosen before.
    tree->setCurrentItem(folder->child(4));
    EXPECT_EQ(dialog.SelectedPath, "");
}

TEST_F(BrowseTest, BrowseButtonChangesToTheChosenFolderOnlyOnOk) {
    fs::create_directories(m_dir / "picked");
    MakeFile(m_dir / "picked" / "map.kap", 3);
    // Cancel: nothing changes.
    m_prompt.dialogHandler = [](QDialog&) { return int(QDialog::Rejected); };
    m_dlg.OnBrowseFolder();
    EXPECT_EQ(fs::current_path(), m_sub);
    EXPECT_EQ(m_prompt.dialogsRun, 1);

    // Runs inside OnBrowseFolder in place of the modal loop, while the dialog is still alive, and
    // its return value counts as the button pressed.
    m_prompt.dialogHandler = [this](QDialog& dialog) {
        // Any other dialog is rejected, so the test then fails at the folder check below and does
        // not crash.
        auto* browser = dynamic_cast<CFolderDlg*>(&dialog);
        if (!browser)
            return int(QDialog::Rejected);
        // Making the item current is what sets SelectedPath, which OnBrowseFolder uses after OK.
        browser->m_tree->setCurrentItem(Reveal(browser->m_tree, m_dir / "picked"));
        return int(QDialog::Accepted);
    };
    m_dlg.OnBrowseFolder();
    EXPECT_EQ(fs::current_path(), m_dir / "picked");
    EXPECT_EQ(m_dlg.m_folderEdit->text().toStdString(), (m_dir / "picked").string());
    EXPECT_GE(Find("map.kap"), 0);
    EXPECT_EQ(SelectedNames(), std::vector<std::string>{m_dlg.ItemText(0)});

    // OK with no path (an item outside the file system): the folder stays, the list refreshes.
    MakeFile(m_dir / "picked" / "late.png", 3);
    m_prompt.dialogHandler = [](QDialog& dialog) {
        dynamic_cast<CFolderDlg&>(dialog).SelectedPath.clear();
        return int(QDialog::Accepted);
    };
    m_dlg.OnBrowseFolder();
    EXPECT_EQ(fs::current_path(), m_dir / "picked");
    // The file was added after the last listing, so it can only appear if the list was read again
    // without a change of folder.
    EXPECT_GE(Find("late.png"), 0);
}

}  // namespace
