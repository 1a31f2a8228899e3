// The order of the file list: the one in which Windows' file system enumerates a folder.
#pragma once

#include <QString>

// True when name a comes before name b: ".." first, then by name without regard to case,
// code unit by code unit after each is raised to upper case (ties by the exact names, so
// that the order is total). The caller keeps folders and files apart.
bool EnumeratesBefore(const QString& a, const QString& b);
