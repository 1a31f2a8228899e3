/*
 * Takes the arguments as given and queries the terminal on standard error.
 */
#ifndef _WIN32
#include <sys/ioctl.h>
#include <unistd.h>

#include "cli/Console.h"

std::vector<std::string> ProgramArguments(int argc, char** argv) { return std::vector<std::string>(argv + 1, argv + argc); }

void PrepareConsoleOutput() {}

bool StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

size_t TerminalColumns() {
    struct winsize size {};
    // A width below 20, including an unset 0, gives way to 80.
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col >= 20) return size.ws_col;
    return 80;
}
#endif
