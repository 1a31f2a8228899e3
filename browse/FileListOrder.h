// The order of the file list: the one in which Windows' file system enumerates a folder.
#pragma once

#include <QString>

// NameSortsBefore (engine/NameOrder.h) for the list's names.
bool EnumeratesBefore(const QString& a, const QString& b);
