// The window's string table.
#pragma once

#include <QString>

inline constexpr int IDS_ABOUTBOX = 101;  // the About item of the window menu

// Empty for an unknown identifier.
QString LoadString(int id);
