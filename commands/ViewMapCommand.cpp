// "View map": a ZMT2 file of the list in a viewer window of its own.
#include <QMenu>
#include <QTreeWidget>

#include "app/ConverterDlg.h"
#include "commands/BatchCommand.h"
#include "engine/Operation.h"
#include "qtkit/FileNameText.h"
#include "readers/ImageLoader.h"
#include "viewer/MapViewer.h"

namespace {

// The empty name is what ShowListMenu passes when the click hit no row.
bool IsMapName(const std::string& name) { return !name.empty() && ReaderKindForName(name) == ImageReaderKind::TileMap; }

}  // namespace

void CConverterDlg::ViewMap(const std::string& fileName) {
    // ViewFocusedMap passes on whatever row has the focus, so folders and other kinds of picture
    // are dropped here without a message.
    if (!IsMapName(fileName) || !batch::IsFileEntry(fileName)) return;
    Status status;
    CMapViewer* viewer = CMapViewer::Open(fileName, this, status);
    if (!viewer) {
        batch::TellFailure(*this, FailureHeadline(OperationResult::Loading, fileName, ""), status);
        return;
    }
    // No pointer to the viewer is kept here, so it has to free itself when its window closes.
    viewer->setAttribute(Qt::WA_DeleteOnClose);
    viewer->show();
}

void CConverterDlg::ViewFocusedMap() {
    const int focused = FocusedItem();
    if (focused >= 0) ViewMap(ItemText(focused));
}

void CConverterDlg::ShowListMenu(const QPoint& pos) {
    const QModelIndex index = m_fileList->indexAt(pos);
    const std::string name = index.isValid() ? ItemText(index.row()) : std::string();
    QMenu menu(this);
    QAction* view = menu.addAction("View map\tF3");
    view->setEnabled(IsMapName(name) && batch::IsFileEntry(name));
    // The name is captured by value, so the action opens the row that was clicked, even if the
    // focus or the list changes while the menu is open.
    connect(view, &QAction::triggered, this, [this, name] { ViewMap(name); });
    menu.exec(m_fileList->viewport()->mapToGlobal(pos));
}
