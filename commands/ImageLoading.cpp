// The window's one entry for turning a list file into m_image, with a one-entry cache:
// a file previewed a moment ago is not read again when it is converted or exported.
#include <exception>

#include "app/ConverterDlg.h"
#include "readers/ImageLoader.h"

void CConverterDlg::ImageLoader(const std::string& fileName, bool previewOnly) {
    if (fileName == m_loadedName) return;
    m_loadedName = fileName;
    m_loadWarnings.clear();
    try {
        // Reports the load step, empties m_image and points m_currentJob at a ZMT2 reader
        // while it reads, so that an abort request reaches it.
        LoadImageFile(fileName, m_image, this, previewOnly, &m_currentJob, {}, &m_loadWarnings);
    } catch (const std::exception&) {
        // A reader running out of memory fails the load; it does not end the program.
        m_currentJob = nullptr;
        m_image.Destroy();
    }
    // Only the small stored preview of a ZMT2 file is in m_image: a later full load must
    // not be skipped.
    if (previewOnly && ReaderKindForName(fileName) == ImageReaderKind::TileMap) m_loadedName.clear();
    if (!m_image.IsValid()) {
        m_loadedName.clear();
        m_loadWarnings.clear();
    }
}
