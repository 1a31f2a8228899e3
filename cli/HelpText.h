// The text of zmt2conv --help, with the formats, limits and defaults the core holds.
#pragma once

#include <string>

std::string HelpText();
