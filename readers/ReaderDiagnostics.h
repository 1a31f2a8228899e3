// The readers' one-line diagnostics (a chart's short rows, an OZF2 tile that does not inflate).
// They are warnings about a picture that still loads; a load that fails says why in its
// result. They go to standard error unless a handler takes them: the command line names the
// file with each line and keeps it clear of its progress display.
#pragma once

#include <string>

using DiagnosticHandler = void (*)(void* context, const std::string& line);

// Sends the diagnostics to handler (nullptr: standard error again).
void SetDiagnosticHandler(DiagnosticHandler handler, void* context);

// printf-style; the line is given without its line feed.
void ReaderDiagnostic(const char* format, ...) __attribute__((format(printf, 1, 2)));
