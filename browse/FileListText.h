// Texts and filters of the file list.
#pragma once

#include <cstdint>
#include <string>

// Column 1 of a file: bytes below 1024, else "%.1f K" below 1048576, else "%.1f M".
std::string FormatSizeText(uint64_t size);

// True when the text after the last "." is one of the convertible extensions
// (bmp jpg tif tiff gif ico jpeg png kap nos no1 mjp ozf2 ozfx3 ozf3 zmt2), ignoring case.
bool HasListedExtension(const std::string& name);
