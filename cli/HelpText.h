// The text of zmt2conv --help.
#pragma once

extern const char* const kHelpText;
