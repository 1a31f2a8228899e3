// A main window on the offscreen platform over a temporary folder of pictures, with its
// settings in a temporary store and its message boxes answered by a recording prompt.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QItemSelectionModel>
#include <QSettings>
#include <QTest>
#include <QTreeWidget>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <string>

#include "RecordingPrompt.h"
#include "app/ConverterDlg.h"
#include "support/TestData.h"

// Readable failure messages for Qt strings.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace guitest {

// The application lives from before the first test to after the last, and is gone before
// the program's exit handlers run (objects Qt Test makes must not outlive it).
class ApplicationEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "zmt2_gui_test";
        static char* argv[] = {name, nullptr};
        m_app = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override { m_app.reset(); }

private:
    std::unique_ptr<QApplication> m_app;
};
inline ::testing::Environment* const kApplicationEnvironment =
    ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

inline QApplication& App() { return *static_cast<QApplication*>(QCoreApplication::instance()); }

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
            QSettings::setPath(format, QSettings::UserScope, QString::fromStdString(config.path().string()));
        previousFolder = QDir::currentPath();
        dlg = std::make_unique<CConverterDlg>();
        dlg->SetUserPrompt(&prompt);
        dlg->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
    }
    void TearDown() override {
        dlg.reset();
        QDir::setCurrent(previousFolder);
    }

    std::filesystem::path Folder(const std::string& name = "") const { return name.empty() ? maps.path() : maps / name; }

    // Writes a picture file into the maps folder.
    void SavePicture(const std::string& name, const CxImage& picture, int type) {
        ASSERT_TRUE(picture.Save((maps / name).string(), type)) << name;
    }
    void OpenMapsFolder() { dlg->ChangeFolder(maps.path().string()); }

    int IndexOf(const std::string& name) const {
        for (int i = 0; i < dlg->ItemCount(); ++i)
            if (dlg->ItemText(i) == name) return i;
        ADD_FAILURE() << "no item " << name;
        return -1;
    }
    // Selects exactly these items and gives the focus to the last one.
    void Select(std::initializer_list<std::string> names) {
        QItemSelectionModel* model = dlg->m_fileList->selectionModel();
        model->clearSelection();
        for (const std::string& name : names) {
            const QModelIndex index = dlg->m_fileList->model()->index(IndexOf(name), 0);
            model->setCurrentIndex(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }
    void Focus(const std::string& name) {
        const QModelIndex index = dlg->m_fileList->model()->index(IndexOf(name), 0);
        dlg->m_fileList->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                                      QItemSelectionModel::Rows);
    }
    bool Exists(const std::string& name) const { return std::filesystem::exists(maps / name); }

    testdata::TempDir config;
    testdata::TempDir maps;
    QString previousFolder;
    RecordingPrompt prompt;
    std::unique_ptr<CConverterDlg> dlg;
};

}  // namespace guitest
