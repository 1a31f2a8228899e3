// zmt2conv info: describes ZMT2 files as text or JSON, optionally verifying them.
#pragma once

#include <string>

#include "cli/ZmtInspect.h"

// Exit status: 0 every file described (and sound), 1 a file could not be read or is
// damaged, 130 interrupted.
int RunInfo(const std::vector<std::string>& files, bool verify, bool json);

// The text and JSON forms of one description (exposed for the tests of the output).
std::string InfoText(const ZmtFileInfo& info);
std::string InfoJson(const ZmtFileInfo& info);
std::string JsonString(const std::string& text);
