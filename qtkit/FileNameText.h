// File names between the window's texts and the engine's names: UTF-8 on Windows (where the
// engine opens files by wide-character names), the local 8-bit encoding elsewhere.
#pragma once

#include <string>

#include <QString>

std::string FileNameFromText(const QString& text);
QString TextFromFileName(const std::string& name);

// The process's current folder, which is the window's source folder, with the system's
// separators.
std::string CurrentFolderName();
