// Folders and files dropped on the main window or given to the program when it starts.
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMimeData>
#include <QUrl>

#include "app/ConverterDlg.h"
#include "qtkit/FileNameText.h"

namespace {

// The local files and folders a drag carries; other addresses are no part of a folder.
QStringList LocalPaths(const QMimeData* data) {
    QStringList paths;
    if (!data || !data->hasUrls()) return paths;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) paths.push_back(url.toLocalFile());
    return paths;
}

// Resolves the folder that holds the path, links included, and gives an empty string when that
// folder does not exist. The last part is not followed, so a link to a file counts where the link
// itself lies.
QString CanonicalFolderOf(const QString& path) { return QFileInfo(QFileInfo(path).absolutePath()).canonicalFilePath(); }

}  // namespace

void CConverterDlg::dragEnterEvent(QDragEnterEvent* event) {
    if (!LocalPaths(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void CConverterDlg::dropEvent(QDropEvent* event) {
    const QStringList paths = LocalPaths(event->mimeData());
    if (paths.isEmpty()) return;
    event->acceptProposedAction();
    OpenPaths(paths);
}

void CConverterDlg::SetStartPaths(const QStringList& paths) {
    m_startPaths.clear();
    // Relative names are fixed against the working folder of this moment, so a later change of it
    // cannot redirect them.
    for (const QString& path : paths) m_startPaths.push_back(QFileInfo(path).absoluteFilePath());
}

void CConverterDlg::OpenPaths(const QStringList& paths) {
    if (paths.isEmpty()) return;
    // The first path decides: a folder is opened and the other paths are ignored; for a file, the
    // folder holding it is opened and files are then selected.
    const QFileInfo first(paths.front());
    if (first.isDir()) {
        ChangeFolder(FileNameFromText(first.absoluteFilePath()));
        m_folderEdit->setText(TextFromFileName(m_settings.SrcFolder));
        return;
    }
    ChangeFolder(FileNameFromText(first.absolutePath()));
    m_folderEdit->setText(TextFromFileName(m_settings.SrcFolder));

    // The names the list shows of those that lie in the folder now open.
    const QString folder = QDir::current().canonicalPath();
    QItemSelectionModel* selection = m_fileList->selectionModel();
    selection->clearSelection();
    bool focused = false;
    for (const QString& path : paths) {
        // A path from another folder is skipped, even when a file of the same name is listed here.
        if (CanonicalFolderOf(path) != folder) continue;
        const std::string name = FileNameFromText(QFileInfo(path).fileName());
        for (int i = 0; i < ItemCount(); ++i) {
            if (ItemText(i) != name) continue;
            const QModelIndex index = m_fileList->model()->index(i, 0);
            // The first path found in the list becomes the current row; later ones are only added,
            // as Select without Clear keeps the earlier rows.
            if (!focused) {
                selection->setCurrentIndex(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
                focused = true;
            } else {
                selection->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
            }
            break;
        }
    }
}
