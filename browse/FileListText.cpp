#include "browse/FileListText.h"

#include <QString>

#include "imagekit/PictureFormats.h"

std::string FormatSizeText(uint64_t size) {
    // QString::asprintf ignores the user's locale, so the decimal point stays a point.
    if (size < 1024)
        return QString::asprintf("%llu", static_cast<unsigned long long>(size)).toStdString();
    // Just below the limit the rounding shows: 1048575 bytes give "1024.0 K".
    if (size < 1048576)
        return QString::asprintf("%.1f K", double(size) / 1024.0).toStdString();
    return QString::asprintf("%.1f M", double(size) / 1048576.0).toStdString();
}

bool HasListedExtension(const std::string& name) { return HasInputExtension(name); }
