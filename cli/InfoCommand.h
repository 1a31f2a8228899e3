// zmt2conv info: describes ZMT2 files as text or JSON, optionally verifying them.
#pragma once

#include <string>

#include "cli/Jobs.h"
#include "tilemap/TileMapInspection.h"

// ZMT2 files are described from their tables (and with verify checked tile by tile); any
// other input is loaded and described as a picture. Exit status: 0 every file described (and
// whole, and with verify sound), 1 a file could not be read, is cut short or damaged,
// 130 interrupted.
int RunInfo(const std::vector<FileJob>& jobs, bool verify, bool json);

// The text and JSON forms of one description (exposed for the tests of the output).
std::string InfoText(const ZmtFileInfo& info);
std::string InfoJson(const ZmtFileInfo& info);
// A JSON string of text: valid UTF-8 passes through, every byte that is not part of a valid
// UTF-8 sequence becomes \u00XX (the byte read as Latin-1).
std::string JsonString(const std::string& text);
