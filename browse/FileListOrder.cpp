#include "browse/FileListOrder.h"

#include <algorithm>

bool EnumeratesBefore(const QString& a, const QString& b) {
    const bool aUp = a == QLatin1String(".."), bUp = b == QLatin1String("..");
    if (aUp || bUp)
        return aUp && !bUp;
    // Each code unit on its own, as the file system's table of upper-case letters maps them.
    const qsizetype common = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < common; ++i) {
        const char16_t x = a[i].toUpper().unicode(), y = b[i].toUpper().unicode();
        if (x != y)
            return x < y;
    }
    if (a.size() != b.size())
        return a.size() < b.size();
    return a < b;
}
