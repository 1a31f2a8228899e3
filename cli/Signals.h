// Ctrl-C and SIGTERM (on Windows the console's Ctrl-C, Ctrl-Break and close events) only raise
// a flag; the work polls it and stops through the writer's Abort, so that no half-written file
// is ever left behind.
#pragma once

// Installs the handlers for SIGINT and SIGTERM and ignores SIGPIPE.
void InstallInterruptHandlers();

bool InterruptRequested();
// The signal that raised the flag (0 when none).
int InterruptSignal();
// Raises the flag as the signal would; safe from a signal handler or another thread.
void RequestInterrupt(int signal);
