// The main window: start-up with and without stored settings, layout, keys, About box.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTimer>
#include <QContextMenuEvent>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QTreeWidget>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "app/AboutDlg.h"
#include "RecordingPrompt.h"
#include "app/ConverterDlg.h"
#include "app/DialogUnits.h"
#include "settings/SettingsStore.h"
#include "support/TestData.h"

namespace fs = std::filesystem;

namespace {

// Qt allows one application object per process, so the first test creates it and the later ones
// find it. It is not deleted.
void EnsureApplication() {
    // QApplication keeps references to argc and argv, so these must live as long as it does; hence
    // the statics.
    static int argc = 1;
    static char name[] = "main_window_test";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) {
        // The last argument 0 keeps a platform already set in the environment. It must be set
        // before the constructor, which reads it.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        new QApplication(argc, argv);
    }
}

// The content is no real map or picture; these tests need only the names.
void Touch(const fs::path& path) { std::ofstream(path) << "x"; }

// Each test gets its own folder with a config and a start folder, and runs with start as the
// current folder. That folder lists as three rows: "..", Charts and harbour.kap; notes.txt is
// there to be left out.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureApplication();
        const QString config = QString::fromStdString((m_dir / "config").string());
        // Sends the settings to the test's own folder, so that the user's are neither read nor
        // changed. It must come before a QSettings object is made, since existing ones keep their
        // path.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config);
        m_start = m_dir / "start";
        fs::create_directories(m_start / "Charts");
        Touch(m_start / "harbour.kap");
        Touch(m_start / "notes.txt");
        m_savedCurrent = fs::current_path();
        fs::current_path(m_start);
    }
    // Runs before m_dir is destroyed, so the process has left the test's folder by then.
    void TearDown() override { fs::current_path(m_savedCurrent); }

    // Where QSettings puts its native format on Linux: the organisation as a folder, the
    // application as the file name, under the path given in SetUp.
    fs::path ConfigFile() const { return m_dir / "config" / "Velbrisk" / "zmt2tool.conf"; }
    // Reads and writes the stored keys directly, past the window's own record. QSettings cannot be
    // copied; returning a fresh temporary works because it is built in the caller's place.
    static QSettings Raw() { return QSettings(QSettings::NativeFormat, QSettings::UserScope, "Velbrisk", "zmt2tool"); }

    // Sorted by byte value, so the checks do not depend on the order in the list. Capitals come
    // before small letters: "..", Charts, harbour.kap.
    std::vector<std::string> ListNames(CConverterDlg& dlg) {
        std::vector<std::string> names;
        for (int i = 0; i < dlg.ItemCount(); ++i)
            names.push_back(dlg.ItemText(i));
        std::sort(names.begin(), names.end());
        return names;
    }
    static int SelectedCount(CConverterDlg& dlg) {
        int count = 0;
        for (int i = 0; i < dlg.ItemCount(); ++i)
            count += dlg.IsItemSelected(i) ? 1 : 0;
        return count;
    }

    testdata::TempDir m_dir;
    fs::path m_start;
    fs::path m_savedCurrent;
};

TEST_F(MainWindowTest, FirstStartShowsTheStartFolderWithDefaultsAndNothingSelected) {
    CConverterDlg dlg;
    dlg.show();
    // The folder edit shows where the list is from the first start on.
    EXPECT_EQ(dlg.m_folderEdit->text().toStdString(), m_start.string());
    EXPECT_FALSE(dlg.m_enablePreviewCheck->isChecked());
    EXPECT_EQ(dlg.m_enablePreview, 0);
    EXPECT_EQ(ListNames(dlg), (std::vector<std::string>{"..", "Charts", "harbour.kap"}));
    EXPECT_EQ(SelectedCount(dlg), 0);
    EXPECT_EQ(fs::current_path(), m_start);
    const EncoderSettings& s = dlg.m_settings;
    // Compared as one vector, so that a failure prints all the numbers together.
    EXPECT_EQ(std::vector<uint32_t>({s.FrameSizeX, s.FrameSizeY, s.ZoomLevelsMask, s.MiniFrameSizeX, s.MiniFrameSizeY,
                                     s.EncoderCode, s.ColorDepth, s.JpegQuality, s.DstFolderAsSame, s.EnablePreview}),
              std::vector<uint32_t>({160, 160, 253, 640, 640, 0, 1, 80, 1, 0}));
    EXPECT_TRUE(s.DstFolder.empty());
    // The record in memory already names the start folder, although no file has been written.
    EXPECT_EQ(s.SrcFolder, m_start.string());
    // Nothing is written until something changes.
    EXPECT_FALSE(fs::exists(ConfigFile()));
    // The file list, the first tab stop, has the focus.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    // Qt reports a focus widget only for an active window, hence the wait just above.
    EXPECT_EQ(QApplication::focusWidget(), dlg.m_fileList);
    // No item has it: Enter opens nothing and writes nothing until the user moves in the list.
    EXPECT_EQ(dlg.FocusedItem(), -1);
    QTest::keyClick(dlg.m_fileList, Qt::Key_Return);
    EXPECT_EQ(fs::current_path(), m_start);
    EXPECT_FALSE(fs::exists(ConfigFile()));
    QTest::keyClick(dlg.m_fileList, Qt::Key_Down);
    EXPECT_EQ(dlg.FocusedItem(), 0);
}

// With no item current yet, the first key moves as in a list where the focus sits before
// the first item: End reaches the last item, not the first.
TEST_F(MainWindowTest, FirstKeyInTheListMovesFromBeforeTheFirstItem) {
    const std::pair<Qt::Key, int> cases[] = {{Qt::Key_End, 2}, {Qt::Key_Home, 0}, {Qt::Key_Down, 0}};
    for (const auto& [key, expected] : cases) {
        // A new window for each key: after one key an item is current, and the next key would move
        // from there.
        CConverterDlg dlg;
        dlg.show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
        // The expected indexes hold only for three rows, where End leads to index 2.
        ASSERT_EQ(dlg.ItemCount(), 3);
        ASSERT_EQ(dlg.FocusedItem(), -1);
        QTest::keyClick(dlg.m_fileList, key);
        EXPECT_EQ(dlg.FocusedItem(), expected) << "key " << int(key);
        EXPECT_TRUE(dlg.IsItemSelected(expected)) << "key " << int(key);
    }
}

TEST_F(MainWindowTest, StartWithAStoredSourceFolderOpensItUnselected) {
    const fs::path maps = m_dir / "maps";
    fs::create_directories(maps);
    Touch(maps / "bay.png");
    Touch(maps / "coast.ozf2");
    {
        QSettings raw = Raw();
        // Stored with a slash at the end, while the checks below expect the path without it.
        raw.setValue("SrcFolder", QString::fromStdString(maps.string() + "/"));
        // This value and the quality below differ from the defaults 0 and 80, so the checks show
        // that they were really read.
        raw.setValue("EnablePreview", 1u);
        raw.setValue("JpegQuality", 42u);
    }
    CConverterDlg dlg;
    dlg.show();
    // The folder as the system reports it after changing into it.
    EXPECT_EQ(dlg.m_folderEdit->text().toStdString(), maps.string());
    EXPECT_EQ(dlg.m_settings.SrcFolder, maps.string());
    EXPECT_EQ(fs::current_path(), maps);
    EXPECT_EQ(ListNames(dlg), (std::vector<std::string>{"..", "bay.png", "coast.ozf2"}));
    EXPECT_EQ(SelectedCount(dlg), 0);
    EXPECT_TRUE(dlg.m_enablePreviewCheck->isChecked());
    EXPECT_EQ(dlg.m_enablePreview, 1);
    EXPECT_EQ(dlg.m_settings.JpegQuality, 42u);
    // The change of folder saved the whole record.
    EXPECT_EQ(Raw().allKeys().size(), 15);  // every value of the record
}

TEST_F(MainWindowTest, AStoredSourceFolderThatIsGoneKeepsTheStartFolderAndStoresIt) {
    Raw().setValue("SrcFolder", QString::fromStdString((m_dir / "gone").string()));
    CConverterDlg dlg;
    dlg.show();
    EXPECT_EQ(fs::current_path(), m_start);
    EXPECT_EQ(dlg.m_settings.SrcFolder, m_start.string());
    EXPECT_EQ(dlg.m_folderEdit->text().toStdString(), m_start.string());
    // The path that is gone has been replaced in the store, so the next start no longer looks for
    // it.
    EXPECT_EQ(Raw().value("SrcFolder").toString().toStdString(), m_start.string());
}

TEST_F(MainWindowTest, LayoutFollowsTheTemplateInDialogUnits) {
    CConverterDlg dlg;
    dlg.show();
    // Dialog units scale with the font, so the expected sizes are worked out from the window's own
    // font and hold on machines with different fonts.
    const DialogUnits du(dlg.font());
    EXPECT_EQ(dlg.windowTitle(), "Quorvane ZMT2 Converter Tool");
    EXPECT_EQ(dlg.size(), du.Size(523, 337));
    EXPECT_EQ(dlg.minimumSize(), dlg.maximumSize());  // not resizable
    EXPECT_FALSE(dlg.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(dlg.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_FALSE(dlg.windowIcon().isNull());

    struct Control {
        int id;
        QString text;
        QRect units;
    };
    // Positions and sizes are in dialog units. The folder edit runs from 7 to 131, where the
    // browse button begins; the button ends at 142, one unit inside the frame's right edge at 143.
    const Control controls[] = {
        {IDC_FILE_LIST, "", {7, 32, 136, 273}},
        {IDC_SELECT_FOLDER_LABEL, "Select folder", {7, 7, 136, 10}},
        {IDC_CREATE_FILES, "Create ZMT2 files", {75, 315, 68, 15}},
        {IDC_SETTINGS, "ZMT2 &settings", {7, 315, 58, 15}},
        {IDC_ENABLE_PREVIEW, "Enable preview", {153, 7, 63, 8}},
        {IDC_PREVIEW_FRAME, "", {153, 18, 362, 287}},
        {IDC_PREVIEW_PANE, "", {155, 19, 359, 284}},
        {IDC_EXPORT_IMAGES, "&Export images", {153, 315, 56, 15}},
        {IDC_FOLDER_FRAME, "", {7, 18, 136, 12}},
        {IDC_FOLDER_EDIT, "", {7, 18, 124, 12}},
        {IDC_BROWSE_FOLDER, "...", {131, 19, 11, 10}},
    };
    for (const Control& c : controls) {
        QWidget* widget = dlg.GetDlgItem(c.id);
        // Stops the test here, because the next lines use the pointer.
        ASSERT_NE(widget, nullptr) << c.id;
        EXPECT_EQ(widget->geometry(), du.Rect(c.units.x(), c.units.y(), c.units.width(), c.units.height())) << c.id;
        // Stays empty for a widget that is neither a button nor a label, which matches the empty
        // texts in the table. The check box counts as a button.
        QString text;
        if (auto* button = qobject_cast<QAbstractButton*>(widget))
            text = button->text();
        else if (auto* label = qobject_cast<QLabel*>(widget))
            text = label->text();
        EXPECT_EQ(text, c.text) << c.id;
    }
    EXPECT_FALSE(dlg.GetDlgItem(IDC_PREVIEW_FRAME)->isEnabled());
    EXPECT_FALSE(dlg.GetDlgItem(IDC_FOLDER_FRAME)->isEnabled());
    EXPECT_EQ(dlg.GetDlgItem(IDC_PREVIEW_PANE), dlg.m_previewCtrl);

    // The list: two columns, "File" and "Size"; "Size" shows its widest texts whole in the
    // list's own font, "File" takes the client area but for room for a vertical scroll bar.
    QTreeWidget* list = dlg.m_fileList;
    EXPECT_EQ(list->headerItem()->text(0), "File");
    EXPECT_EQ(list->headerItem()->text(1), "Size");
    const int scrollBar = list->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list);
    // Both columns, the scroll bar and one spare pixel add up to the width of the client area, so
    // a vertical scroll bar can appear without the columns outgrowing what is left.
    EXPECT_EQ(list->columnWidth(0), list->viewport()->width() - list->columnWidth(1) - scrollBar - 1);
    for (const char* size : {"1024.0 K", "5120.0 M", "<DIR>"}) {
        // The width the list's style gives a cell of that text, as the item view asks it.
        QStyleOptionViewItem cell;
        cell.font = list->font();
        cell.fontMetrics = QFontMetrics(list->font());
        cell.features = QStyleOptionViewItem::HasDisplay;
        cell.text = size;
        cell.widget = list;
        cell.state = QStyle::State_Enabled;
        cell.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
        // Asks the style instead of measuring the text alone, because the style adds its margins
        // around the text.
        const int needed = list->style()->sizeFromContents(QStyle::CT_ItemViewItem, &cell, QSize(), list).width();
        EXPECT_GE(list->columnWidth(1), needed) << size;
    }
    EXPECT_GE(list->columnWidth(1), list->header()->sectionSizeHint(1));
    EXPECT_EQ(list->selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_EQ(list->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_FALSE(list->header()->sectionsClickable());

    // Tab order: the tab stops in template order, then round again.
    const std::vector<QWidget*> order = {list, dlg.m_createButton, dlg.m_settingsButton, dlg.m_enablePreviewCheck,
                                         dlg.m_exportButton, dlg.m_folderEdit, dlg.m_browseButton};
    QWidget* w = list;
    // Seven stops and seven rounds: round 1 expects the create button, and in round 7 the index 7
    // % 7 = 0 leads back to the list.
    for (size_t i = 1; i <= order.size(); ++i) {
        // The focus chain also holds widgets that Tab does not reach, such as disabled ones, the
        // dialog itself and parts of other windows. The loop steps at least once, to leave the
        // current stop, and then passes over those.
        do {
            w = w->nextInFocusChain();
        } while (!(w->focusPolicy() & Qt::TabFocus) || !w->isEnabled() || w->window() != &dlg || w == &dlg);
        EXPECT_EQ(w, order[i % order.size()]) << "tab stop " << i;
    }
}

// Escape closes nothing, wherever the focus is; Enter off a button does nothing.
TEST_F(MainWindowTest, EscapeAndEnterAwayFromTheButtonsDoNothing) {
    CConverterDlg dlg;
    RecordingPrompt prompt;
    dlg.SetUserPrompt(&prompt);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    // A valid folder in the edit, so that leaving it asks nothing.
    dlg.m_folderEdit->setText(QString::fromStdString(m_start.string()));
    // QDialog normally answers Escape with reject(), so this count shows whether a key got through
    // to it.
    QSignalSpy rejected(&dlg, &QDialog::rejected);
    // In a plain QDialog, Enter away from a button may click a default button; this spy would
    // catch that on the create button.
    QSignalSpy created(dlg.m_createButton, &QPushButton::clicked);
    for (QWidget* target : std::initializer_list<QWidget*>{dlg.m_fileList, dlg.m_folderEdit, dlg.m_createButton,
                                                           dlg.m_enablePreviewCheck, dlg.m_browseButton}) {
        target->setFocus();
        QTest::keyClick(target, Qt::Key_Escape);
        EXPECT_TRUE(dlg.isVisible()) << target->metaObject()->className();
    }
    dlg.m_enablePreviewCheck->setFocus();
    QTest::keyClick(dlg.m_enablePreviewCheck, Qt::Key_Return);
    EXPECT_EQ(rejected.count(), 0);
    EXPECT_EQ(created.count(), 0);
    EXPECT_FALSE(dlg.m_enablePreviewCheck->isChecked());
    // Neither a question nor a dialog came up while the focus moved through all the targets, the
    // folder edit included.
    EXPECT_TRUE(prompt.records.empty());
    EXPECT_EQ(prompt.dialogsRun, 0);
}

TEST_F(MainWindowTest, EnterOnAFocusedButtonPressesIt) {
    CConverterDlg dlg;
    RecordingPrompt prompt;
    dlg.SetUserPrompt(&prompt);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
    QSignalSpy browse(dlg.m_browseButton, &QPushButton::clicked);
    dlg.m_browseButton->setFocus();
    QTest::keyClick(dlg.m_browseButton, Qt::Key_Return);
    EXPECT_EQ(browse.count(), 1);
    // The browser goes through the prompt, so it is counted here and no real dialog waits for a
    // user.
    EXPECT_EQ(prompt.dialogsRun, 1);  // the folder browser
}

TEST_F(MainWindowTest, AboutBoxFromF1AndTheWindowMenuCommand) {
    CConverterDlg dlg;
    RecordingPrompt prompt;
    QStringList shown;
    // Takes the place of running the dialog: it notes the title and returns at once, so the test
    // does not hang in a modal box.
    prompt.dialogHandler = [&](QDialog& dialog) {
        shown << dialog.windowTitle();
        return int(QDialog::Accepted);
    };
    dlg.SetUserPrompt(&prompt);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));

    dlg.m_fileList->setFocus();
    QTest::keyClick(dlg.m_fileList, Qt::Key_F1);
    EXPECT_EQ(shown, QStringList{"About"});

    // Command 16 with any of its low four bits opens it; another command does not.
    const std::pair<int, bool> commands[] = {{16, true}, {0x1F, true}, {0xF060, false}, {32, false}};
    for (const auto& [command, opens] : commands) {
        shown.clear();
        dlg.OnSysCommand(command);
        EXPECT_EQ(shown.size(), opens ? 1 : 0) << command;
    }

    // The window's context menu offers the same box.
    shown.clear();
    QStringList items;
    // The menu runs its own event loop inside sendEvent below, so code placed after that call
    // would come too late. The timer is set first and fires within that loop.
    QTimer::singleShot(0, [&] {
        // Without an open menu the lambda just returns; items stays empty and the check below
        // fails instead of a null pointer being used.
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        for (QAction* action : menu->actions())
            items << action->text();
        // value(0) gives a null pointer for a menu without actions, where at(0) would be out of
        // range.
        menu->setActiveAction(menu->actions().value(0));
        // Enter triggers the active action and closes the menu, which ends its loop and lets
        // sendEvent return.
        QTest::keyClick(menu, Qt::Key_Return);
    });
    // The event carries the same point twice, in the window's coordinates and in those of the
    // screen.
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), dlg.mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(&dlg, &event);
    EXPECT_EQ(items, QStringList{"&About zmt2tool..."});
    EXPECT_EQ(shown, QStringList{"About"});

    EXPECT_TRUE(AboutText().contains("1.61"));
    EXPECT_TRUE(AboutText().contains("19.12.2006"));
    EXPECT_EQ(AboutText().count('\n'), 6);  // seven lines
}

}  // namespace
