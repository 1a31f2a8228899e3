// The window's one entry for turning a list file into m_image, with a one-entry cache:
// a file previewed a moment ago is not read again when it is converted or exported.
#include <exception>

#include "app/ConverterDlg.h"
#include "readers/ImageLoader.h"

Status CConverterDlg::ImageLoader(const std::string& fileName, bool previewOnly) {
    if (fileName == m_loadedName) return Status();
    m_loadedName = fileName;
    m_loadWarnings.clear();
    Status loaded;
    try {
        // Reports the load step and empties m_image first.
        loaded = LoadImageFile(fileName, m_image, this, previewOnly, {}, &m_loadWarnings);
    } catch (const std::bad_alloc&) {
        // A reader running out of memory fails the load; it does not end the program.
        m_image.Destroy();
        loaded = Status(Reason::NoMemory);
    }
    // Only the small stored preview of a ZMT2 file is in m_image: a later full load must
    // not be skipped.
    if (previewOnly && ReaderKindForName(fileName) == ImageReaderKind::TileMap) m_loadedName.clear();
    if (!m_image.IsValid()) {
        m_loadedName.clear();
        m_loadWarnings.clear();
    }
    return loaded;
}
