/*
 * Chooses at start between two ways of running: one map file alone gets a viewer with an event
 * loop of its own, while other arguments, or none, get the modal main window. Both end inside
 * InitInstance, which returns once that window has closed.
 */
#include "app/ConverterApp.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <memory>

#include "app/ConverterDlg.h"
#include "engine/Operation.h"
#include "qtkit/FileNameText.h"
#include "readers/ImageLoader.h"
#include "viewer/MapViewer.h"

namespace {

void RunViewer(const QString& path) {
    const std::string name = FileNameFromText(path);
    Status status;
    std::unique_ptr<CMapViewer> viewer(CMapViewer::Open(name, nullptr, status));
    if (!viewer) {
        const std::string text = FailureHeadline(OperationResult::Loading, name, "") + "\n" + status.Message();
        QMessageBox::critical(nullptr, "Information", TextFromFileName(text));
        return;
    }
    viewer->show();
    QApplication::exec();
}

}  // namespace

bool IsLoneMap(const QStringList& paths) {
    // A folder is ruled out first, as ReaderKindForName goes by the name and could take it for a
    // map.
    return paths.size() == 1 && !QFileInfo(paths.front()).isDir() &&
           ReaderKindForName(FileNameFromText(paths.front())) == ImageReaderKind::TileMap;
}

bool CConverterApp::InitInstance(const QStringList& paths) {
    if (IsLoneMap(paths)) {
        RunViewer(paths.front());
        return false;
    }
    auto window = std::make_unique<CConverterDlg>();
    window->SetStartPaths(paths);
    window->exec();
    return false;
}
