// The order in which Windows' file system enumerates a folder: the window's file list, the
// command line's wildcards and its walks through folder trees all sort names by it.
#pragma once

#include <string>
#include <string_view>

// One UTF-16 code unit raised to upper case, as the system's table of letters maps it.
char16_t UpperCodeUnit(char16_t c);

// True when name a comes before name b: ".." first, then by name without regard to case,
// code unit by code unit after each is raised to upper case (ties by the exact names, so
// that the order is total). The caller keeps folders and files apart.
bool NameSortsBefore(std::u16string_view a, std::u16string_view b);

// The same for names in UTF-8 (invalid bytes count as U+FFFD).
bool Utf8NameSortsBefore(const std::string& a, const std::string& b);
