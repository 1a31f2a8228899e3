/*
 * Lets the user pick a folder from a tree that reads the disk only as far as it is opened. An item
 * starts with its path and an unread mark; expanding or selecting it has FillOnce read and sort
 * its sub-folders. The dialog opens with its first item filled, expanded and current. Every change
 * of the current item sets SelectedPath again, so the path is ready when the dialog closes.
 */
#include "browse/FolderDlg.h"

#include <algorithm>
#include <vector>

#include <QCollator>
#include <QDir>
#include <QDirIterator>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHeaderView>
#include <QPushButton>

#include "app/DialogUnits.h"
#include "qtkit/FileNameText.h"

namespace {

// Without NoDotAndDotDot every folder would seem to have sub-folders, and the tree could be opened
// without end. Hidden folders are left out, since QDir::Hidden is not set.
const QDir::Filters kFolders = QDir::Dirs | QDir::NoDotAndDotDot;

// Stops at the first sub-folder found.
bool HasSubFolders(const QString& path) { return QDirIterator(path, kFolders).hasNext(); }

QTreeWidgetItem* NewFolderItem(const QString& text, const QString& path) {
    static const QFileIconProvider icons;
    auto* item = new QTreeWidgetItem(QStringList{text});
    item->setIcon(0, icons.icon(QFileIconProvider::Folder));
    item->setData(0, CFolderTree::PathRole, path);
    item->setData(0, CFolderTree::FilledRole, false);
    // One look into the folder decides about the expand button, without reading all its children.
    // OnSelectionChanged tests the same policy later.
    if (HasSubFolders(path))
        item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    return item;
}

}  // namespace

CFolderTree::CFolderTree(QWidget* parent) : QTreeWidget(parent) {
    setColumnCount(1);
    setHeaderHidden(true);
    setRootIsDecorated(true);
    setSortingEnabled(false);
    setIconSize(QSize(16, 16));
    setSelectionMode(QAbstractItemView::SingleSelection);
    connect(this, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) { FillOnce(item); });
}

QString CFolderTree::ItemPath(const QTreeWidgetItem* item) {
    return item ? item->data(0, PathRole).toString() : QString();
}

void CFolderTree::FillChildren(const QString& folderPath, QTreeWidgetItem* parent) {
    for (QDirIterator it(folderPath, kFolders); it.hasNext();) {
        it.next();
        QTreeWidgetItem* item = NewFolderItem(it.fileName(), it.filePath());
        if (parent)
            parent->addChild(item);
        else
            addTopLevelItem(item);
    }
}

// Takes the items out of the tree, sorts the list and puts them back. The sort is stable, so names
// that compare equal, such as "Maps" and "maps", keep the order in which they were enumerated.
void CFolderTree::SortChildren(QTreeWidgetItem* parent) {
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    QList<QTreeWidgetItem*> children =
        parent ? parent->takeChildren() : [this] {
            QList<QTreeWidgetItem*> top;
            // Taking an item hands it to this list and moves the next one to index 0;
            // addTopLevelItems gives them back to the tree.
            while (topLevelItemCount() > 0)
                top.append(takeTopLevelItem(0));
            return top;
        }();
    std::stable_sort(children.begin(), children.end(), [&collator](QTreeWidgetItem* a, QTreeWidgetItem* b) {
        return collator.compare(a->text(0), b->text(0)) < 0;
    });
    if (parent)
        parent->addChildren(children);
    else
        addTopLevelItems(children);
}

void CFolderTree::FillOnce(QTreeWidgetItem* item) {
    if (!item || item->data(0, FilledRole).toBool())
        return;
    // Marked before reading, so a folder that turns out empty or unreadable also counts as read
    // and is not tried again.
    item->setData(0, FilledRole, true);
    const QString path = ItemPath(item);
    if (!path.isEmpty())
        FillChildren(path, item);
    SortChildren(item);
    // The sub-folders seen when the item was made may be gone by now; this takes away an expand
    // button that would open nothing.
    if (item->childCount() == 0)
        item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
}

CFolderDlg::CFolderDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Change folder");
    setFont(DialogTemplateFont());
    // Dialog units are derived from the font, so the font has to be set first.
    const DialogUnits du(font());
    setFixedSize(du.Size(208, 210));

    auto* ok = new QPushButton("OK", this);
    ok->setDefault(true);
    du.Place(ok, 95, 189, 50, 14);
    auto* cancel = new QPushButton("Cancel", this);
    du.Place(cancel, 151, 189, 50, 14);
    m_tree = new CFolderTree(this);
    m_tree->setProperty("dlgId", 1008);
    du.Place(m_tree, 7, 7, 194, 177);
    setTabOrder(ok, cancel);
    setTabOrder(cancel, m_tree);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Connected before any item exists, so that setCurrentItem at the end already fills
    // SelectedPath.
    connect(m_tree, &QTreeWidget::currentItemChanged, this, [this] { OnSelectionChanged(); });

    // Top level: the file system's root (on Windows every drive), then the user's home folder.
#ifdef Q_OS_WIN
    for (const QFileInfo& drive : QDir::drives())
        m_tree->addTopLevelItem(NewFolderItem(QDir::toNativeSeparators(drive.absolutePath()), drive.absolutePath()));
#else
    m_tree->addTopLevelItem(NewFolderItem(QDir::rootPath(), QDir::rootPath()));
#endif
    const QString home = QDir::homePath();
    // When the home folder is the root itself, a second entry for it would only repeat the first.
    if (home != QDir::rootPath() && QFileInfo(home).isDir())
        m_tree->addTopLevelItem(NewFolderItem(QDir::toNativeSeparators(home), home));

    QTreeWidgetItem* first = m_tree->topLevelItem(0);
    // Filled before it is expanded; the FillOnce that the expansion triggers then returns at once.
    m_tree->FillOnce(first);
    first->setExpanded(true);
    m_tree->setCurrentItem(first);
}

void CFolderDlg::OnSelectionChanged() {
    // Cleared first, so that an item without a usable folder leaves an empty path and not that of
    // the previous item.
    SelectedPath.clear();
    QTreeWidgetItem* item = m_tree->currentItem();
    if (!item)
        return;
    const QString path = CFolderTree::ItemPath(item);
    // Only an item that is still a folder of the file system gives a path.
    if (!path.isEmpty() && QFileInfo(path).isDir())
        SelectedPath = FileNameFromText(QDir::toNativeSeparators(path));
    // Selecting a folder reads its children even if it is not expanded. For one already read,
    // FillOnce does nothing.
    if (item->childIndicatorPolicy() == QTreeWidgetItem::ShowIndicator)
        m_tree->FillOnce(item);
}
