// The settings dialog on the offscreen platform: what it shows for given settings, what OK
// takes back, the range checks in exchange order, the destination rules and Cancel.
#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTest>

#include "WindowTestFixture.h"
#include "settings/SettingsDlg.h"
#include "settings/SettingsStore.h"

namespace {

using guitest::App;

// Checks the settings dialog by working its real widgets and then comparing both the controls and
// the record it hands back. The fixture builds a dialog and gathers its validation messages; Open
// fills it from an EncoderSettings record and shows it, PressOk clicks OK, and TakeBackInto copies
// the accepted values into a record. TakeBackInto is called after a successful OK, because that is
// when the controls have been read. Table-driven tests build a new dialog for each row, so no row
// inherits the edits of the one before. The later SettingsButtonTest cases reach the same dialog
// through the main window's button and also look at what was saved.
class SettingsDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Qt allows a widget to be constructed only once a QApplication exists, so this call has
        // to stay ahead of the dialog.
        App();
        dlg = std::make_unique<CSettingsDlg>();
        // The collector belongs to this one dialog object. A test that replaces dlg has to install
        // it again before it can look at messages.
        dlg->m_reportInvalid = [this](const QString& text) { messages.push_back(text); };
    }
    // The ASSERT inside ends this helper, not the calling test, so a test carries on after a
    // failed wait with the failure recorded.
    void Open(const EncoderSettings& settings) {
        dlg->FillFrom(settings);
        dlg->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
    }
    // OK as the user presses it; true when the dialog closed with OK.
    bool PressOk() {
        // click() runs the connected slots before it returns, so the result and visibility can be
        // read on the next line without waiting for events.
        dlg->OkButton()->click();
        // Both conditions are needed: a refused OK leaves the dialog on screen with its initial
        // result, which equals Rejected, while an accepted one sets Accepted and hides it.
        return dlg->result() == QDialog::Accepted && !dlg->isVisible();
    }

    // Assigning a new dialog here destroys the previous one, so pointers to its controls must not
    // be kept from one table row to the next.
    std::unique_ptr<CSettingsDlg> dlg;
    // Messages in the order they were reported. Tests compare the count as well, so a field that
    // reported twice would fail them.
    QStringList messages;
};

// Returns the entries in index order, so comparing the list also pins down which index stands for
// which entry. The stored encoder and colour depth codes are such indexes: encoder 4 is "tiff",
// colour depth 0 is "8bpp".
QStringList Items(const QComboBox* list) {
    QStringList items;
    for (int i = 0; i < list->count(); ++i) items << list->itemText(i);
    return items;
}

TEST_F(SettingsDialogTest, DefaultSettingsOpenAsExpected) {
    Open(EncoderSettings{});
    EXPECT_EQ(dlg->windowTitle(), "ZMT2 encoder settings");
    EXPECT_EQ(Items(dlg->ZoomList()), QStringList({"None", "From 25%", "From 50%"}));
    EXPECT_EQ(Items(dlg->EncoderList()), QStringList({"gif", "jpeg", "png", "bmp", "tiff"}));
    EXPECT_EQ(Items(dlg->ColorDepthList()), QStringList({"8bpp", "24bpp"}));
    EXPECT_EQ(dlg->ZoomList()->currentText(), "From 25%");
    EXPECT_EQ(dlg->EncoderList()->currentText(), "gif");
    EXPECT_EQ(dlg->ColorDepthList()->currentText(), "24bpp");
    EXPECT_EQ(dlg->FrameWidthEdit()->text(), "160");
    EXPECT_EQ(dlg->FrameHeightEdit()->text(), "160");
    EXPECT_EQ(dlg->PreviewWidthEdit()->text(), "640");
    EXPECT_EQ(dlg->PreviewHeightEdit()->text(), "640");
    EXPECT_EQ(dlg->QualitySlider()->value(), 80);
    EXPECT_EQ(dlg->QualitySlider()->minimum(), 1);
    EXPECT_EQ(dlg->QualitySlider()->maximum(), 100);
    EXPECT_TRUE(dlg->DestinationEdit()->text().isEmpty());
    EXPECT_TRUE(dlg->SameAsSourceRadio()->isChecked());
    EXPECT_FALSE(dlg->SelectRadio()->isChecked());
    EXPECT_EQ(dlg->SameAsSourceRadio()->text(), "Same as source folder");
    EXPECT_EQ(dlg->SelectRadio()->text(), "Select");
    EXPECT_EQ(dlg->OkButton()->text(), "OK");
    EXPECT_EQ(dlg->CancelButton()->text(), "Cancel");

    // OK without changes gives back exactly what came in.
    ASSERT_TRUE(PressOk());
    EncoderSettings back;
    back.FrameSizeX = 1;  // overwritten by the take-back
    dlg->TakeBackInto(back);
    EXPECT_EQ(back.FrameSizeX, 160u);
    EXPECT_EQ(back.FrameSizeY, 160u);
    EXPECT_EQ(back.ZoomLevelsMask, 253u);
    EXPECT_EQ(back.MiniFrameSizeX, 640u);
    EXPECT_EQ(back.MiniFrameSizeY, 640u);
    EXPECT_EQ(back.EncoderCode, 0u);
    EXPECT_EQ(back.ColorDepth, 1u);
    EXPECT_EQ(back.JpegQuality, 80u);
    EXPECT_EQ(back.DstFolder, "");
    EXPECT_EQ(back.DstFolderAsSame, 1u);
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(SettingsDialogTest, StoredValuesOpenInTheirControls) {
    // The values set below all differ from the defaults, so a control still showing its default
    // would be noticed. The preview sizes 1024 and 128 are also the two ends of the accepted
    // range.
    EncoderSettings s;
    s.FrameSizeX = 256;
    s.FrameSizeY = 64;
    s.MiniFrameSizeX = 1024;
    s.MiniFrameSizeY = 128;
    s.EncoderCode = 4;
    s.ColorDepth = 0;
    s.JpegQuality = 35;
    s.DstFolder = "/maps/out/";
    // 0 checks "Select" and 1 checks "Same as source folder"; the folder text is shown whichever
    // one is checked.
    s.DstFolderAsSame = 0;
    Open(s);
    EXPECT_EQ(dlg->FrameWidthEdit()->text(), "256");
    EXPECT_EQ(dlg->FrameHeightEdit()->text(), "64");
    EXPECT_EQ(dlg->PreviewWidthEdit()->text(), "1024");
    EXPECT_EQ(dlg->PreviewHeightEdit()->text(), "128");
    EXPECT_EQ(dlg->EncoderList()->currentText(), "tiff");
    EXPECT_EQ(dlg->ColorDepthList()->currentText(), "8bpp");
    EXPECT_EQ(dlg->QualitySlider()->value(), 35);
    EXPECT_EQ(dlg->DestinationEdit()->text(), "/maps/out/");
    EXPECT_TRUE(dlg->SelectRadio()->isChecked());
    EXPECT_FALSE(dlg->SameAsSourceRadio()->isChecked());
}

// The list has three entries, and OK writes one mask for each: index 0 gives 0, index 1 gives 253
// and index 2 gives 255. Masks outside these three, here 127 and 1, are shown as "From 25%", so
// pressing OK without touching the list turns 127 into 253.
TEST_F(SettingsDialogTest, ZoomChoiceMapsBothWays) {
    struct Case {
        uint32_t storedMask;
        const char* shown;
        int chosen;  // index picked before OK, -1 to keep
        uint32_t storedAfterOk;
    };
    const Case cases[] = {
        {0, "None", -1, 0},          {253, "From 25%", -1, 253}, {255, "From 50%", -1, 255},
        {127, "From 25%", -1, 253},  {1, "From 25%", -1, 253},   {253, "From 25%", 2, 255},
        {253, "From 25%", 0, 0},     {255, "From 50%", 1, 253},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mask " << c.storedMask << " choice " << c.chosen);
        // This dialog has no message collector, which is enough here because the sizes stay at
        // their valid defaults.
        dlg = std::make_unique<CSettingsDlg>();
        EncoderSettings s;
        s.ZoomLevelsMask = c.storedMask;
        Open(s);
        EXPECT_EQ(dlg->ZoomList()->currentText(), c.shown);
        if (c.chosen >= 0) dlg->ZoomList()->setCurrentIndex(c.chosen);
        ASSERT_TRUE(PressOk());
        // The record that filled the dialog is also the target, so storedAfterOk shows what
        // replaces the old mask in place.
        dlg->TakeBackInto(s);
        EXPECT_EQ(s.ZoomLevelsMask, c.storedAfterOk);
    }
}

// The colour reduction and dithering: shown as stored, dithering offered only with "Best",
// and what is chosen kept on OK.
TEST_F(SettingsDialogTest, ColourReductionAndDitherMapBothWays) {
    // The third row starts at Compatible, picks index 1, ticks the box that this enables and ends
    // as ColourBest with dither 1. The last row stores 7, which matches no entry: it is shown as
    // Compatible and becomes ColourCompatible on OK even though nothing was picked.
    const struct Case {
        uint32_t colours, dither;
        const char* shown;
        bool ditherEnabled;
        int chosen;     // index picked before OK, -1 to keep
        int tickDither;  // -1 keep, else the check box's new state
        uint32_t coloursAfterOk, ditherAfterOk;
    } cases[] = {
        {ColourCompatible, 0, "Compatible", false, -1, -1, ColourCompatible, 0},
        {ColourBest, 1, "Best: a palette for each zoom level", true, -1, -1, ColourBest, 1},
        {ColourCompatible, 0, "Compatible", false, 1, 1, ColourBest, 1},
        {ColourBest, 0, "Best: a palette for each zoom level", true, 0, -1, ColourCompatible, 0},
        {7, 0, "Compatible", false, -1, -1, ColourCompatible, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "stored " << c.colours << "/" << c.dither << " choice " << c.chosen);
        dlg = std::make_unique<CSettingsDlg>();
        EncoderSettings s;
        s.ColourReduction = c.colours;
        s.Dither = c.dither;
        Open(s);
        EXPECT_EQ(dlg->ColourList()->currentText(), c.shown);
        EXPECT_EQ(dlg->DitherCheck()->isEnabled(), c.ditherEnabled);
        if (c.chosen >= 0) dlg->ColourList()->setCurrentIndex(c.chosen);
        // The check box has to follow the list at once, before OK. Index 1 is the "Best" entry.
        EXPECT_EQ(dlg->DitherCheck()->isEnabled(), dlg->ColourList()->currentIndex() == 1);
        // Ticking comes after the list choice because a user can reach the box only once "Best"
        // has enabled it.
        if (c.tickDither >= 0) dlg->DitherCheck()->setChecked(c.tickDither == 1);
        ASSERT_TRUE(PressOk());
        dlg->TakeBackInto(s);
        EXPECT_EQ(s.ColourReduction, c.coloursAfterOk);
        EXPECT_EQ(s.Dither, c.ditherAfterOk);
    }
}

// "Only new or changed maps": shown as stored, and what is ticked kept on OK.
TEST_F(SettingsDialogTest, OnlyNewOrChangedMapsMapsBothWays) {
    // The first two rows leave the box alone and must return the stored flag; the last two flip it
    // in both directions, 0 to 1 and 1 to 0.
    const struct Case {
        uint32_t stored;
        bool shown;
        int tick;  // -1 keep, else the check box's new state
        uint32_t afterOk;
    } cases[] = {{0, false, -1, 0}, {1, true, -1, 1}, {0, false, 1, 1}, {1, true, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "stored " << c.stored << " tick " << c.tick);
        dlg = std::make_unique<CSettingsDlg>();
        EncoderSettings s;
        s.UpdateOnly = c.stored;
        Open(s);
        EXPECT_EQ(dlg->UpdateOnlyCheck()->text(), "Only new or changed maps");
        EXPECT_EQ(dlg->UpdateOnlyCheck()->isChecked(), c.shown);
        if (c.tick >= 0) dlg->UpdateOnlyCheck()->setChecked(c.tick == 1);
        ASSERT_TRUE(PressOk());
        dlg->TakeBackInto(s);
        EXPECT_EQ(s.UpdateOnly, c.afterOk);
    }
}

// Both ends of a range are accepted: for frames 31 and 513 are refused while 32 and 512 pass, and
// for previews 127 and 1025 are refused while 128 and 1024 pass. A refused value keeps the dialog
// open, gives one message and puts the focus on the field at fault.
TEST_F(SettingsDialogTest, SizeLimitsAreCheckedOnOk) {
    struct Case {
        // A pointer to the accessor rather than to a widget, because the table is built before the
        // dialogs it is used on. It is resolved against the current dialog inside the loop.
        QLineEdit* (CSettingsDlg::*edit)() const;
        const char* text;
        const char* message;  // null when accepted
    };
    const char* frameRange = "Please enter an integer between 32 and 512.";
    const char* previewRange = "Please enter an integer between 128 and 1024.";
    // The last three rows are not range errors. An empty text, "12x" and 99999999999, which does
    // not fit in 32 bits, are all reported as not being an integer.
    const Case cases[] = {
        {&CSettingsDlg::FrameWidthEdit, "31", frameRange},     {&CSettingsDlg::FrameWidthEdit, "32", nullptr},
        {&CSettingsDlg::FrameWidthEdit, "512", nullptr},       {&CSettingsDlg::FrameWidthEdit, "513", frameRange},
        {&CSettingsDlg::FrameHeightEdit, "31", frameRange},    {&CSettingsDlg::FrameHeightEdit, "513", frameRange},
        {&CSettingsDlg::FrameHeightEdit, "32", nullptr},       {&CSettingsDlg::PreviewHeightEdit, "127", previewRange},
        {&CSettingsDlg::PreviewHeightEdit, "128", nullptr},    {&CSettingsDlg::PreviewHeightEdit, "1024", nullptr},
        {&CSettingsDlg::PreviewHeightEdit, "1025", previewRange}, {&CSettingsDlg::PreviewWidthEdit, "127", previewRange},
        {&CSettingsDlg::PreviewWidthEdit, "1025", previewRange},  {&CSettingsDlg::PreviewWidthEdit, "1024", nullptr},
        {&CSettingsDlg::FrameWidthEdit, "", "Please enter an integer."},
        {&CSettingsDlg::PreviewWidthEdit, "12x", "Please enter an integer."},
        {&CSettingsDlg::FrameHeightEdit, "99999999999", "Please enter an integer."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "text '" << c.text << "'");
        dlg = std::make_unique<CSettingsDlg>();
        // The list belongs to the fixture and outlives the replaced dialog, so without this a
        // later row would count the messages of earlier ones.
        messages.clear();
        dlg->m_reportInvalid = [this](const QString& text) { messages.push_back(text); };
        Open(EncoderSettings{});
        QLineEdit* edit = (dlg.get()->*c.edit)();
        edit->setText(QString::fromLatin1(c.text));
        const bool closed = PressOk();
        if (c.message == nullptr) {
            EXPECT_TRUE(closed);
            EXPECT_TRUE(messages.isEmpty());
            EncoderSettings s;
            dlg->TakeBackInto(s);
            const uint32_t value = QString::fromLatin1(c.text).toUInt();
            // The row does not say which record field its edit feeds, so a match in one of the
            // four is enough. The accepted texts 32, 128, 512 and 1024 differ from the defaults
            // 160 and 640, so a match has to come from the edited field.
            EXPECT_TRUE(s.FrameSizeX == value || s.FrameSizeY == value || s.MiniFrameSizeX == value ||
                        s.MiniFrameSizeY == value);
        } else {
            EXPECT_FALSE(closed);
            EXPECT_TRUE(dlg->isVisible());
            ASSERT_EQ(messages.size(), 1);
            EXPECT_EQ(messages[0], c.message);
            // QWidget::focusWidget gives the child that last received setFocus in this dialog,
            // even when the window is not active, so no activation is needed here.
            EXPECT_EQ(dlg->focusWidget(), edit);
            // The whole text must be selected so that the next typing replaces the refused value.
            EXPECT_EQ(edit->selectedText(), edit->text());
        }
    }
}

// Four fields are changed at once, three of them to invalid sizes, so the order in which OK reads
// them becomes visible. Frame height 20 is reported first; once that is 64, frame width 600 is
// reported, and then preview height 100. Each OK stops at the first failure and gives one message,
// which makes three in the end.
TEST_F(SettingsDialogTest, HeightIsReportedBeforeWidthAndLaterFieldsAreNotRead) {
    Open(EncoderSettings{});
    dlg->FrameWidthEdit()->setText("600");
    dlg->FrameHeightEdit()->setText("20");
    dlg->PreviewHeightEdit()->setText("100");
    dlg->DestinationEdit()->setText("/elsewhere");
    EXPECT_FALSE(PressOk());
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(dlg->focusWidget(), dlg->FrameHeightEdit());
    // The failing value is kept; the fields after it were not read.
    EXPECT_EQ(dlg->m_frameHeight, 20);
    // Still the value from FillFrom, although the control already shows 600: a member changes when
    // its field is read, not when its text changes.
    EXPECT_EQ(dlg->m_frameWidth, 160);
    EXPECT_EQ(dlg->m_previewHeight, 640);
    EXPECT_EQ(dlg->m_destination, "");

    dlg->FrameHeightEdit()->setText("64");
    EXPECT_FALSE(PressOk());
    EXPECT_EQ(dlg->focusWidget(), dlg->FrameWidthEdit());
    dlg->FrameWidthEdit()->setText("64");
    EXPECT_FALSE(PressOk());
    EXPECT_EQ(dlg->focusWidget(), dlg->PreviewHeightEdit());
    EXPECT_EQ(messages.size(), 3);
}

// A separator is added only where one is missing. The empty text stays empty, since adding one
// would turn "no folder" into the root folder "/"; the relative "out" becomes "out/".
TEST_F(SettingsDialogTest, DestinationGetsOneTrailingSeparator) {
    struct Case {
        const char* typed;
        const char* stored;
    };
    const Case cases[] = {{"", ""}, {"/maps/out", "/maps/out/"}, {"/maps/out/", "/maps/out/"}, {"out", "out/"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        dlg = std::make_unique<CSettingsDlg>();
        Open(EncoderSettings{});
        dlg->DestinationEdit()->setText(QString::fromLatin1(c.typed));
        ASSERT_TRUE(PressOk());
        EncoderSettings s;
        dlg->TakeBackInto(s);
        EXPECT_EQ(s.DstFolder, c.stored);
    }
}

TEST_F(SettingsDialogTest, TypingADestinationChoosesSelect) {
    Open(EncoderSettings{});
    ASSERT_TRUE(dlg->SameAsSourceRadio()->isChecked());
    // Key events make QLineEdit emit textEdited as real typing does, which setText does not. The
    // other tests use setText where they want the text changed without that effect.
    QTest::keyClicks(dlg->DestinationEdit(), "/out");
    EXPECT_TRUE(dlg->SelectRadio()->isChecked());
    EXPECT_FALSE(dlg->SameAsSourceRadio()->isChecked());
    // The separator is not added while typing, which would get in the way of the next character;
    // it appears in the record after OK as "/out/".
    EXPECT_EQ(dlg->DestinationEdit()->text(), "/out");
    ASSERT_TRUE(PressOk());
    EncoderSettings s;
    dlg->TakeBackInto(s);
    EXPECT_EQ(s.DstFolderAsSame, 0u);
    EXPECT_EQ(s.DstFolder, "/out/");
}

TEST_F(SettingsDialogTest, TypingWhileASizeIsInvalidReportsItAndUndoesTheKeystroke) {
    Open(EncoderSettings{});
    // Setting the text reports nothing by itself. The message counted below comes from the
    // keystroke in the other field, which makes the dialog read its controls, and 5000 is above
    // the limit of 1024.
    dlg->PreviewWidthEdit()->setText("5000");
    QTest::keyClicks(dlg->DestinationEdit(), "x");
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages[0], "Please enter an integer between 128 and 1024.");
    // The read stopped at the preview width, so the destination still had its old empty value, and
    // writing the values back to the controls removed the typed "x".
    EXPECT_EQ(dlg->DestinationEdit()->text(), "");
    EXPECT_TRUE(dlg->SelectRadio()->isChecked());
    // The write-back returned the failing field to its value too.
    EXPECT_EQ(dlg->PreviewWidthEdit()->text(), "5000");
}

TEST_F(SettingsDialogTest, BrowseFillsTheDestinationAndChoosesSelect) {
    int runs = 0;
    std::string answer = "/charts/new";
    bool answerOk = false;
    // The captures are by reference, so changing answer and answerOk between clicks steers the
    // same handler. It writes the path even when it returns false, which shows that the dialog
    // ignores the path of a cancelled browser.
    dlg->m_chooseFolder = [&](std::string& path) {
        ++runs;
        path = answer;
        return answerOk;
    };
    EncoderSettings s;
    // DstFolderAsSame keeps its default 1, so the dialog opens with a folder text while "Same as
    // source folder" is checked. A cancelled browser must leave both as they are.
    s.DstFolder = "/old/";
    Open(s);
    dlg->BrowseButton()->click();  // the browser is cancelled: nothing changes
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(dlg->DestinationEdit()->text(), "/old/");
    EXPECT_TRUE(dlg->SameAsSourceRadio()->isChecked());

    answerOk = true;
    dlg->BrowseButton()->click();
    EXPECT_EQ(dlg->DestinationEdit()->text(), "/charts/new");
    EXPECT_TRUE(dlg->SelectRadio()->isChecked());

    // An invalid size shows its message and the browser still opens.
    dlg->FrameWidthEdit()->setText("1");
    // answerOk is still true, so the empty path counts as a choice and replaces "/charts/new".
    answer = "";
    dlg->BrowseButton()->click();
    EXPECT_EQ(runs, 3);
    EXPECT_EQ(messages.size(), 1);
    EXPECT_EQ(dlg->DestinationEdit()->text(), "");
}

// Labels are found by their text, so a changed caption fails here as a missing label and not as a
// wrong position.
TEST_F(SettingsDialogTest, LabelsLineUpWithTheControlsTheyName) {
    Open(EncoderSettings{});
    const std::pair<const char*, QWidget*> labelled[] = {
        {"Additional zoom levels to store in the file", dlg->ZoomList()}, {"Color depth", dlg->ColorDepthList()},
        {"Frames width", dlg->FrameWidthEdit()},      {"Frames height", dlg->FrameHeightEdit()},
        {"Preview width", dlg->PreviewWidthEdit()},   {"Preview height", dlg->PreviewHeightEdit()},
        {"ZMT2 frames encoder algorithm", dlg->EncoderList()}, {"Jpeg quality", dlg->findChild<QSlider*>()}};
    for (const auto& [text, control] : labelled) {
        const QLabel* label = nullptr;
        for (const QLabel* candidate : dlg->findChildren<QLabel*>())
            if (candidate->text() == QLatin1String(text)) label = candidate;
        ASSERT_NE(label, nullptr) << text;
        ASSERT_NE(control, nullptr) << text;
        // geometry() is relative to the parent widget, so this comparison needs label and control
        // to share a parent. One pixel is allowed because the centre of an even height is rounded.
        EXPECT_LE(std::abs(label->geometry().center().y() - control->geometry().center().y()), 1) << text;
        EXPECT_TRUE(label->alignment() & Qt::AlignVCenter) << text;
    }
}

TEST_F(SettingsDialogTest, TabIntoTheDestinationGroupLandsOnTheCheckedRadioButton) {
    // Runs with each button checked in turn, since the tab stop of the group has to move with the
    // choice.
    for (uint32_t asSame : {1u, 0u}) {
        SCOPED_TRACE(asSame);
        dlg = std::make_unique<CSettingsDlg>();
        EncoderSettings settings;
        settings.DstFolderAsSame = asSame;
        Open(settings);
        dlg->activateWindow();
        // QApplication::focusWidget reports a widget only while its window is active, so the key
        // presses below depend on this wait.
        ASSERT_TRUE(QTest::qWaitForWindowActive(dlg.get()));
        QRadioButton* checked = asSame ? dlg->SameAsSourceRadio() : dlg->SelectRadio();
        ASSERT_TRUE(checked->isChecked());
        // findChild takes the object name, here "2", and not the button's caption. This button
        // comes directly before the destination group in the tab order.
        dlg->findChild<QPushButton*>("2")->setFocus(Qt::TabFocusReason);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), checked);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);  // the group's check box, once
        EXPECT_EQ(QApplication::focusWidget(), dlg->UpdateOnlyCheck());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), dlg->ColorDepthList());
        // Two steps back from the colour depth list: the first lands on the check box, the second
        // must return to the checked radio button and not to the other one.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        EXPECT_EQ(QApplication::focusWidget(), checked);
        dlg->reject();
    }
}

// Values below 1 open at 1 and values above 100 at 100, so a stored 0 shows as 1 and 250 as 100;
// the two ends themselves are unchanged.
TEST_F(SettingsDialogTest, QualityOutsideTheSliderRangeMovesToTheNearerEnd) {
    const std::pair<uint32_t, int> cases[] = {{0, 1}, {1, 1}, {100, 100}, {250, 100}};
    for (auto [stored, shown] : cases) {
        dlg = std::make_unique<CSettingsDlg>();
        EncoderSettings s;
        s.JpegQuality = stored;
        Open(s);
        EXPECT_EQ(dlg->QualitySlider()->value(), shown) << stored;
    }
}

// Changes three controls and then compares the dialog's members, which must still hold what
// FillFrom put there. The zoom list stood at index 2 when Cancel was pressed, yet m_zoomChoice
// stays 1.
TEST_F(SettingsDialogTest, CancelLeavesTheValuesAsFilled) {
    EncoderSettings s;
    Open(s);
    dlg->FrameWidthEdit()->setText("300");
    dlg->ZoomList()->setCurrentIndex(2);
    dlg->DestinationEdit()->setText("/x");
    dlg->CancelButton()->click();
    EXPECT_EQ(dlg->result(), QDialog::Rejected);
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(dlg->m_frameWidth, 160);
    EXPECT_EQ(dlg->m_zoomChoice, 1);
    EXPECT_EQ(dlg->m_destination, "");
    EXPECT_TRUE(messages.isEmpty());
}

// The window's button: values in, and back only on OK, then saved.
class SettingsButtonTest : public guitest::WindowTest {};

TEST_F(SettingsButtonTest, CancelChangesNothingAndOkSavesEverything) {
    // 127 matches no list entry, so it tells the two ways out apart: Cancel has to keep it, while
    // OK replaces it with 253, the mask of the "From 25%" entry shown for it.
    dlg->m_settings.ZoomLevelsMask = 127;
    const EncoderSettings before = dlg->m_settings;
    bool ok = false;
    // The handler serves both clicks on the settings button and reads ok by reference, so the same
    // edits are first cancelled and then accepted.
    prompt.dialogHandler = [&](QDialog& d) {
        auto& settings = dynamic_cast<CSettingsDlg&>(d);
        settings.show();
        settings.FrameWidthEdit()->setText("33");
        QTest::keyClicks(settings.DestinationEdit(), "/out");
        (ok ? settings.OkButton() : settings.CancelButton())->click();
        return settings.result();
    };
    dlg->m_settingsButton->click();
    EXPECT_EQ(prompt.dialogsRun, 1);
    EXPECT_EQ(dlg->m_settings.FrameSizeX, before.FrameSizeX);
    EXPECT_EQ(dlg->m_settings.ZoomLevelsMask, 127u);
    EXPECT_EQ(dlg->m_settings.DstFolder, before.DstFolder);
    EXPECT_EQ(dlg->m_settings.DstFolderAsSame, before.DstFolderAsSame);
    EncoderSettings stored;
    // 99 is not the default 160. Loading leaves a number alone when nothing is stored for it, so
    // 99 surviving the load shows that Cancel saved nothing.
    stored.FrameSizeX = 99;
    LoadFromRegistry(stored);
    EXPECT_EQ(stored.FrameSizeX, 99u);  // nothing was written by the dialog

    ok = true;
    // The dialog is filled again from the unchanged m_settings, so the edits of the cancelled run
    // do not show up in this one.
    dlg->m_settingsButton->click();
    EXPECT_EQ(dlg->m_settings.FrameSizeX, 33u);
    EXPECT_EQ(dlg->m_settings.ZoomLevelsMask, 253u);
    EXPECT_EQ(dlg->m_settings.DstFolder, "/out/");
    EXPECT_EQ(dlg->m_settings.DstFolderAsSame, 0u);
    ASSERT_TRUE(LoadFromRegistry(stored));
    EXPECT_EQ(stored.FrameSizeX, 33u);
    EXPECT_EQ(stored.ZoomLevelsMask, 253u);
    EXPECT_EQ(stored.DstFolder, "/out/");
    EXPECT_EQ(stored.DstFolderAsSame, 0u);
}

TEST_F(SettingsButtonTest, ValidationMessagesGoThroughTheWindowsPrompt) {
    prompt.dialogHandler = [&](QDialog& d) {
        auto& settings = dynamic_cast<CSettingsDlg&>(d);
        settings.show();
        settings.PreviewWidthEdit()->setText("2000");
        settings.OkButton()->click();
        EXPECT_TRUE(settings.isVisible());
        // OK was refused and the dialog is still open, so it has to be closed by Cancel before the
        // handler can return a result.
        settings.CancelButton()->click();
        return settings.result();
    };
    dlg->m_settingsButton->click();
    ASSERT_EQ(prompt.records.size(), 1u);
    EXPECT_EQ(prompt.records[0].text, "Please enter an integer between 128 and 1024.");
    EXPECT_EQ(prompt.records[0].icon, PromptIcon::Warning);
    EXPECT_EQ(dlg->m_settings.MiniFrameSizeX, 640u);
}

}  // namespace
