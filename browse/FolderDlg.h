// "Change folder": a tree of the file system's folders, filled one level at a time.
#pragma once

#include <string>

#include <QDialog>
#include <QTreeWidget>

// Each item carries its folder's absolute path (empty for an item with no place in the
// file system) and whether its children have been read.
class CFolderTree : public QTreeWidget {
    Q_OBJECT
public:
    enum Role { PathRole = Qt::UserRole, FilledRole = Qt::UserRole + 1 };

    explicit CFolderTree(QWidget* parent = nullptr);

    // Adds the sub-folders of folderPath under parent (null: top level), in enumeration
    // order; items with sub-folders show an expand button before their children are read.
    void FillChildren(const QString& folderPath, QTreeWidgetItem* parent);
    // Orders the children of parent (null: top level) by the system's comparison of names.
    void SortChildren(QTreeWidgetItem* parent);
    // Reads an item's children the first time it is asked; later calls do nothing.
    void FillOnce(QTreeWidgetItem* item);

    static QString ItemPath(const QTreeWidgetItem* item);
};

class CFolderDlg : public QDialog {
    Q_OBJECT
public:
    explicit CFolderDlg(QWidget* parent = nullptr);

    CFolderTree* m_tree = nullptr;  // control 1008
    std::string SelectedPath;       // empty, or the selected folder's path

private:
    void OnSelectionChanged();
};
