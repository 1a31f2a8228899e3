#include "browse/FileListView.h"

#include <QFocusEvent>
#include <QFontMetrics>
#include <QItemSelectionModel>
#include <QMouseEvent>
#include <QStyle>

#include <algorithm>

CFileListView::CFileListView(QWidget* parent) : QTreeWidget(parent) {}

int CFileListView::SizeColumnWidth() const {
    const QFontMetrics metrics(font());
    int text = 0;
    for (const char* widest : {"1024.0 K", "5120.0 M", "8888.8 M", "<DIR>", "Size"})
        text = std::max(text, metrics.horizontalAdvance(QLatin1String(widest)));
    // The item view leaves a margin on either side of a cell's text.
    const int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
    return text + 2 * margin + 2;
}

int CFileListView::ScrollBarRoom() const { return style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this) + 1; }

void CFileListView::focusInEvent(QFocusEvent* event) {
    if (currentIndex().isValid()) {
        QTreeWidget::focusInEvent(event);
        return;
    }
    // The item view's own handling would make the first item current.
    QAbstractScrollArea::focusInEvent(event);
    viewport()->update();
}

QModelIndex CFileListView::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
    const int count = topLevelItemCount();
    if (!currentIndex().isValid() && count > 0 && action == MoveEnd)
        return indexFromItem(topLevelItem(count - 1));
    return QTreeWidget::moveCursor(action, modifiers);
}

void CFileListView::mousePressEvent(QMouseEvent* event) {
    m_pressBefore = m_lastPress;
    m_lastPress = Press{indexAt(event->position().toPoint()), selectionModel()->selection()};
    m_pressed = true;
    QTreeWidget::mousePressEvent(event);
}

void CFileListView::mouseReleaseEvent(QMouseEvent* event) {
    m_pressed = false;
    QTreeWidget::mouseReleaseEvent(event);
}

void CFileListView::mouseDoubleClickEvent(QMouseEvent* event) {
    // The double click's first press: the one before the second press when that came on
    // its own, else the last one. That press may have narrowed the selection to its item.
    const Press& first = m_pressed ? m_pressBefore : m_lastPress;
    const QModelIndex index = indexAt(event->position().toPoint());
    m_pressed = false;
    const QItemSelection keep = first.index == index ? first.selectionBefore : selectionModel()->selection();
    qsizetype rows = 0;
    for (const QModelIndex& selected : keep.indexes())
        rows += selected.column() == 0 ? 1 : 0;
    if (event->button() != Qt::LeftButton || !index.isValid() || !keep.contains(index) || rows < 2) {
        QTreeWidget::mouseDoubleClickEvent(event);
        return;
    }
    selectionModel()->select(keep, QItemSelectionModel::ClearAndSelect);
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    emit doubleClicked(index);
}
