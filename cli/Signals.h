// Ctrl-C and SIGTERM only raise a flag; the work polls it and stops through the writer's
// Abort, so that no half-written file is ever left behind.
#pragma once

// Installs the handlers for SIGINT and SIGTERM and ignores SIGPIPE.
void InstallInterruptHandlers();

bool InterruptRequested();
// The signal that raised the flag (0 when none).
int InterruptSignal();
