// The file list's own mouse and focus habits, those of the Windows list view it stands for.
#pragma once

#include <QItemSelection>
#include <QPersistentModelIndex>
#include <QTreeWidget>

class CFileListView : public QTreeWidget {
    Q_OBJECT
public:
    explicit CFileListView(QWidget* parent = nullptr);

    // Width of the "Size" column that shows its widest texts ("1024.0 K", "5120.0 M") whole
    // in the list's font, and the room kept beside the columns for a vertical scroll bar.
    int SizeColumnWidth() const;
    int ScrollBarRoom() const;

protected:
    // Gaining the focus does not make an item current: until the user moves in the list,
    // no item has the focus and Enter opens nothing.
    void focusInEvent(QFocusEvent* event) override;
    // With no current item, a key moves as from before the first item (End reaches the last).
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    // A double click on one of several selected items keeps them all selected, so that it
    // acts on the whole selection; a single click still selects only the item clicked.
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    struct Press {
        QPersistentModelIndex index;
        QItemSelection selectionBefore;
    };
    Press m_lastPress, m_pressBefore;
    bool m_pressed = false;  // a press has come and its release not yet
};
