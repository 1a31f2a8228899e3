// Settings persistence through QSettings, redirected to a temporary folder.
#include <QApplication>
#include <QSettings>
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>

#include "settings/SettingsStore.h"
#include "support/TestData.h"
#include "support/TileFormats.h"

namespace {

// Tests loading and saving of EncoderSettings against a real QSettings store kept in a temporary
// folder. SetUp creates the application object if needed and redirects the store before anything
// opens it. Store then plants raw values for LoadFromRegistry to read, and Raw opens the same
// store directly to see what SaveToRegistry wrote. Fields turns a record into a list of texts so
// that two records can be compared in one step. The parameterised cases cover how out-of-range and
// unreadable numbers are treated on loading.
void EnsureApplication() {
    // QApplication keeps references to argc and argv for its whole life, so both are static and
    // not locals that end with this call.
    static int argc = 1;
    static char name[] = "settings_store_test";
    static char* argv[] = {name, nullptr};
    // Qt allows one application object per process, and SetUp runs before each test, so later
    // calls must find the existing one. It is not deleted and lives until the process ends.
    if (!QApplication::instance()) {
        // The last argument 0 keeps a platform that is already set in the environment. This must
        // happen before the constructor, which reads the variable.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        new QApplication(argc, argv);
    }
}

// The full set of names a save has to write. The order is free, because the test sorts both lists
// before comparing them; a new setting must be added here and in Fields.
const std::vector<std::string> kValueNames = {
    "DstFolder",      "SrcFolder",      "DstFolderAsSame", "EnablePreview", "FrameSizeX",  "FrameSizeY",
    "MiniFrameSizeX", "MiniFrameSizeY", "ZoomLevelsMask",  "EncoderCode",   "ColorDepth", "JpegQuality",
    "ColourReduction", "Dither", "UpdateOnly"};

class SettingsStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureApplication();
        // setPath affects only QSettings objects created afterwards, so it has to run before the
        // first load, save or Raw call.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(m_dir.path()));
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString(m_dir.path()));
    }
    // The store the program uses, opened directly.
    static QSettings Raw() { return QSettings(QSettings::NativeFormat, QSettings::UserScope, "Velbrisk", "zmt2tool"); }
    static void Store(const std::map<std::string, QVariant>& values) {
        // QSettings cannot be copied; this works because the object Raw returns is constructed
        // directly in this variable.
        QSettings raw = Raw();
        for (const auto& [name, value] : values)
            raw.setValue(QString::fromStdString(name), value);
        // Writes the values out now, so that the load under test finds them in the store.
        raw.sync();
    }
    // Every field of the record, in record order, as text.
    static std::vector<std::string> Fields(const EncoderSettings& s) {
        return {std::to_string(s.FrameSizeX),     std::to_string(s.FrameSizeY),  std::to_string(s.ZoomLevelsMask),
                std::to_string(s.MiniFrameSizeX), std::to_string(s.MiniFrameSizeY), std::to_string(s.EncoderCode),
                std::to_string(s.ColorDepth),     std::to_string(s.JpegQuality), s.DstFolder,
                s.SrcFolder,                      std::to_string(s.DstFolderAsSame), std::to_string(s.EnablePreview),
                std::to_string(s.ColourReduction), std::to_string(s.Dither), std::to_string(s.UpdateOnly)};
    }

    // A member of the fixture, which gtest builds anew for each test, so values stored by one test
    // are not seen by the next.
    testdata::TempDir m_dir;
};

TEST_F(SettingsStoreTest, FirstStartKeepsTheDefaultsAndReportsNothingStored) {
    EncoderSettings settings;
    settings.SetDefaults();
    EXPECT_FALSE(LoadFromRegistry(settings));
    // In the order of Fields: 253 is the zoom mask, 80 the JPEG quality, the two empty texts are
    // the folders and the "1" after them is DstFolderAsSame.
    const std::vector<std::string> defaults = {"160", "160", "253", "640", "640", "0", "1", "80", "", "", "1", "0", "0", "0", "0"};
    EXPECT_EQ(Fields(settings), defaults);
}

TEST_F(SettingsStoreTest, MissingValuesEmptyTheTextsZeroTheFlagsAndKeepTheNumbers) {
    // One stored value is enough for the load to report success, which leaves the other names
    // missing from a store that exists.
    Store({{"FrameSizeY", 200u}});
    EncoderSettings settings;
    // Both folders start with text, so the empty strings expected below must come from the load.
    settings.DstFolder = "/out/";
    settings.SrcFolder = "/maps";
    ASSERT_TRUE(LoadFromRegistry(settings));
    EXPECT_EQ(settings.DstFolderAsSame, 0u);  // not its default 1
    EXPECT_EQ(settings.EnablePreview, 0u);
    EXPECT_EQ(settings.FrameSizeX, 160u);     // missing number keeps its value
    EXPECT_EQ(settings.FrameSizeY, 200u);
    EXPECT_EQ(settings.ZoomLevelsMask, 253u);
    EXPECT_EQ(settings.JpegQuality, 80u);
    EXPECT_EQ(settings.DstFolder, "");
    EXPECT_EQ(settings.SrcFolder, "");
}

struct StoredNumberCase {
    const char* name;
    QVariant stored;
    // A pointer to member lets a row name the field it checks, so one test body serves all the
    // numbers and flags.
    uint32_t EncoderSettings::*field;
    uint32_t expected;
};

class StoredNumberTest : public SettingsStoreTest, public ::testing::WithParamInterface<StoredNumberCase> {};

TEST_P(StoredNumberTest, IsBroughtIntoTheDialogRange) {
    const StoredNumberCase& c = GetParam();
    Store({{c.name, c.stored}});
    // The record starts with its initial values, which is why a row whose stored text is not a
    // number expects 160 or 80.
    EncoderSettings settings;
    ASSERT_TRUE(LoadFromRegistry(settings));
    EXPECT_EQ(settings.*c.field, c.expected) << c.name << " = " << c.stored.toString().toStdString();
}

// Sizes, codes and quality move to the nearer limit: 31 becomes 32 and 513 becomes 512. A stored
// -1 ends at 512 and not at 32, because it is read as a large unsigned number. The text
// 99999999999 does not fit in 32 bits, so it counts as missing and the quality stays 80 where a
// clamp would give 100.
INSTANTIATE_TEST_SUITE_P(
    Ranges, StoredNumberTest,
    ::testing::Values(StoredNumberCase{"FrameSizeX", 0u, &EncoderSettings::FrameSizeX, 32},
                      StoredNumberCase{"FrameSizeX", 31u, &EncoderSettings::FrameSizeX, 32},
                      StoredNumberCase{"FrameSizeX", 32u, &EncoderSettings::FrameSizeX, 32},
                      StoredNumberCase{"FrameSizeX", 512u, &EncoderSettings::FrameSizeX, 512},
                      StoredNumberCase{"FrameSizeY", 513u, &EncoderSettings::FrameSizeY, 512},
                      StoredNumberCase{"FrameSizeY", -1, &EncoderSettings::FrameSizeY, 512},
                      StoredNumberCase{"MiniFrameSizeX", 127u, &EncoderSettings::MiniFrameSizeX, 128},
                      StoredNumberCase{"MiniFrameSizeX", 1024u, &EncoderSettings::MiniFrameSizeX, 1024},
                      StoredNumberCase{"MiniFrameSizeY", 1025u, &EncoderSettings::MiniFrameSizeY, 1024},
                      StoredNumberCase{"EncoderCode", 4u, &EncoderSettings::EncoderCode, 4},
                      StoredNumberCase{"EncoderCode", 5u, &EncoderSettings::EncoderCode, 4},
                      StoredNumberCase{"ColorDepth", 2u, &EncoderSettings::ColorDepth, 1},
                      StoredNumberCase{"ColorDepth", 0u, &EncoderSettings::ColorDepth, 0},
                      StoredNumberCase{"JpegQuality", 0u, &EncoderSettings::JpegQuality, 1},
                      StoredNumberCase{"JpegQuality", 101u, &EncoderSettings::JpegQuality, 100},
                      // Not a number: treated as missing, the field keeps its value.
                      StoredNumberCase{"FrameSizeX", QString("wide"), &EncoderSettings::FrameSizeX, 160},
                      StoredNumberCase{"JpegQuality", QString("99999999999"), &EncoderSettings::JpegQuality, 80},
                      // The mask goes to the writer as stored.
                      StoredNumberCase{"ZoomLevelsMask", 127u, &EncoderSettings::ZoomLevelsMask, 127},
                      StoredNumberCase{"ZoomLevelsMask", 0u, &EncoderSettings::ZoomLevelsMask, 0},
                      // Flags are read as stored; a non-number reads as missing, that is 0.
                      StoredNumberCase{"DstFolderAsSame", 7u, &EncoderSettings::DstFolderAsSame, 7},
                      StoredNumberCase{"DstFolderAsSame", QString("yes"), &EncoderSettings::DstFolderAsSame, 0},
                      // ... except the one the batch tests for 1 alone.
                      StoredNumberCase{"UpdateOnly", 7u, &EncoderSettings::UpdateOnly, 1},
                      StoredNumberCase{"UpdateOnly", QString("yes"), &EncoderSettings::UpdateOnly, 0}),
    [](const ::testing::TestParamInfo<StoredNumberCase>& info) {
        // gtest requires distinct test names made of letters, digits and underscores. The stored
        // value is part of the name because several rows share the same setting.
        return testdata::ReadableName(std::string(info.param.name) + " " + info.param.stored.toString().toStdString());
    });

TEST_F(SettingsStoreTest, AFolderTextLongerThan255BytesReadsAsEmpty) {
    const std::string longest(255, 'a');
    const std::string tooLong(256, 'b');
    // Replacing the first character with a slash keeps the lengths at exactly 255 and 256, one on
    // each side of the limit.
    Store({{"DstFolder", QString::fromStdString("/" + longest.substr(1))},
           {"SrcFolder", QString::fromStdString("/" + tooLong.substr(1))}});
    EncoderSettings settings;
    ASSERT_TRUE(LoadFromRegistry(settings));
    EXPECT_EQ(settings.DstFolder.size(), 255u);
    EXPECT_EQ(settings.SrcFolder, "");
}

TEST_F(SettingsStoreTest, EverySaveWritesEveryValueAndReadsBackTheSame) {
    EncoderSettings saved;
    // The values differ from the defaults, so a field that was not saved would show up. The
    // numbers also lie inside their ranges, otherwise the load would change them and the round
    // trip could not match.
    saved.FrameSizeX = 100;
    saved.FrameSizeY = 200;
    saved.ZoomLevelsMask = 255;
    saved.MiniFrameSizeX = 300;
    saved.MiniFrameSizeY = 400;
    saved.EncoderCode = EncoderTiff;
    saved.ColorDepth = ColorDepth8;
    saved.JpegQuality = 55;
    saved.DstFolder = "/out dir/";
    // The non-ASCII letter checks that the text survives the conversion between UTF-8 and QString
    // in both directions.
    saved.SrcFolder = "/maps/Ärmelkanal";
    saved.DstFolderAsSame = 0;
    saved.EnablePreview = 1;
    saved.ColourReduction = ColourBest;
    saved.Dither = 1;
    saved.UpdateOnly = 1;
    ASSERT_TRUE(SaveToRegistry(saved));

    QSettings raw = Raw();
    QStringList keys = raw.allKeys();
    keys.sort();
    QStringList expected;
    for (const std::string& name : kValueNames)
        expected << QString::fromStdString(name);
    expected.sort();
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(raw.value("SrcFolder").toString().toStdString(), "/maps/Ärmelkanal");
    // EncoderTiff is stored as the plain number 4, the same code the dialog uses as its list
    // index.
    EXPECT_EQ(raw.value("EncoderCode").toUInt(), 4u);

    EncoderSettings loaded;
    ASSERT_TRUE(LoadFromRegistry(loaded));
    EXPECT_EQ(Fields(loaded), Fields(saved));

    // A second save after one change still writes every value, the others unchanged.
    raw.remove("FrameSizeX");
    raw.sync();
    // Only EnablePreview changes between the two saves, so the removed FrameSizeX can return as
    // 100 only if unchanged values are written too.
    saved.EnablePreview = 0;
    ASSERT_TRUE(SaveToRegistry(saved));
    QSettings again = Raw();
    EXPECT_EQ(size_t(again.allKeys().size()), kValueNames.size());
    EXPECT_EQ(again.value("FrameSizeX").toUInt(), 100u);
    EXPECT_EQ(again.value("EnablePreview").toUInt(), 0u);
}

}  // namespace
