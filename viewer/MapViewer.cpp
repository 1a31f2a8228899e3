/*
 * Opens a tile file and builds the window around it: the canvas above, a row of text labels below.
 * The reader must open the file before any widget is made, and the canvas then shares it. Whenever
 * the canvas signals a change, the labels are filled again from its texts.
 */
#include "viewer/MapViewer.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QStatusBar>
#include <QVBoxLayout>

#include "qtkit/FileNameText.h"
#include "tilemap/TileMapReader.h"
#include "viewer/MapCanvas.h"

namespace {

// The window's first size: a good part of the screen, and never more than it.
QSize FirstSize(const QWidget* window) {
    QSize size(1024, 768);
    // Nine tenths of the free screen area caps each side separately: with 1280 x 720 available the
    // cap is 1152 x 648, so the window becomes 1024 x 648.
    if (const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableSize() * 9 / 10);
    return size;
}

}  // namespace

CMapViewer* CMapViewer::Open(const std::string& path, QWidget* parent, Status& status) {
    auto reader = std::make_shared<CTileMapReader>(nullptr);
    status = reader->OpenTiles(path);
    if (!status.ok()) return nullptr;
    auto* viewer = new CMapViewer(reader, parent);
    viewer->setWindowTitle(QFileInfo(TextFromFileName(path)).fileName());
    QString leftOut;
    // The text is still empty only for the first level, which therefore gets the heading; later
    // ones get the separator.
    for (const std::string& level : reader->LevelsLeftOut())
        leftOut += (leftOut.isEmpty() ? "Left out: " : "; ") + QString::fromStdString(level);
    viewer->m_leftOut->setText(leftOut);
    return viewer;
}

CMapViewer::CMapViewer(std::shared_ptr<const CTileMapReader> reader, QWidget* parent)
    : QWidget(parent, Qt::Window) {
    m_canvas = new CMapCanvas(std::move(reader), this);
    auto* status = new QStatusBar(this);
    status->setSizeGripEnabled(true);
    m_zoom = new QLabel(this);
    m_tile = new QLabel(this);
    m_pixel = new QLabel(this);
    m_leftOut = new QLabel(this);
    for (QLabel* label : {m_zoom, m_tile, m_pixel}) {
        // Room for sixteen digits keeps the labels from shifting while short texts change under
        // the moving mouse.
        label->setMinimumWidth(label->fontMetrics().horizontalAdvance(QString(16, '0')));
        label->setContentsMargins(4, 0, 12, 0);
        status->addWidget(label);
    }
    status->addWidget(m_leftOut, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_canvas, 1);
    layout->addWidget(status);
    resize(FirstSize(this));
    m_canvas->setFocus();
    connect(m_canvas, &CMapCanvas::StatusChanged, this, [this] { ShowStatus(); });
    // The signal reports only later changes, so the first texts are fetched here.
    ShowStatus();
}

void CMapViewer::ShowStatus() {
    m_zoom->setText(m_canvas->ZoomStatus());
    m_tile->setText(m_canvas->TileStatus());
    m_pixel->setText(m_canvas->PixelStatus());
}
