#ifdef _WIN32
#include <windows.h>

#include <shellapi.h>

#include <cstdlib>

#include "cli/Console.h"
#include "imagekit/WideText.h"

std::vector<std::string> ProgramArguments(int, char**) {
    std::vector<std::string> args;
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide) return args;
    for (int i = 1; i < count; ++i) args.push_back(Utf8FromWide(wide[i]));
    LocalFree(wide);
    return args;
}

namespace {
UINT g_previousOutputCodePage = 0;
}  // namespace

void PrepareConsoleOutput() {
    // The console keeps its code page after the program; give it back as it was.
    g_previousOutputCodePage = GetConsoleOutputCP();
    if (g_previousOutputCodePage == 0 || g_previousOutputCodePage == CP_UTF8 || !SetConsoleOutputCP(CP_UTF8)) return;
    std::atexit([] { SetConsoleOutputCP(g_previousOutputCodePage); });
}

bool StandardErrorIsTerminal() {
    // A console that takes the escape codes the progress lines use (Windows 10 and later).
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (error == INVALID_HANDLE_VALUE || !GetConsoleMode(error, &mode)) return false;
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) ||
           SetConsoleMode(error, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

size_t TerminalColumns() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) {
        const int columns = info.srWindow.Right - info.srWindow.Left + 1;
        if (columns >= 20) return size_t(columns);
    }
    return 80;
}
#endif
