#ifdef _WIN32
#include <windows.h>

#include <csignal>

#include "cli/Signals.h"

namespace {

// Runs on a thread of its own. Ctrl-C and Ctrl-Break ask for a stop like SIGINT. Closing the
// console, logging off or shutting down end the process once the handler returns, so the
// handler waits: the work stops at its next check and the program exits while it waits.
BOOL WINAPI OnConsoleEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT: RequestInterrupt(SIGINT); return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            RequestInterrupt(SIGTERM);
            Sleep(INFINITE);
            return TRUE;
        default: return FALSE;
    }
}

}  // namespace

void InstallInterruptHandlers() { SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }
#endif
