// The program's arguments and its terminal, as each system provides them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The arguments without the program's name, in UTF-8 (on Windows taken from the wide-character
// command line, whatever the console's code page).
std::vector<std::string> ProgramArguments(int argc, char** argv);

// Makes the console show UTF-8 output as such (Windows); nothing elsewhere.
void PrepareConsoleOutput();

// Whether standard error is a terminal that understands the progress lines' escape codes.
bool StandardErrorIsTerminal();
// Its width in columns; 80 when not known.
size_t TerminalColumns();
