// What each progress step is called where the user sees it (the progress window, zmt2conv's
// progress line).
#pragma once

#include <string>

// Empty for codes outside the table.
std::string StepText(int step);
