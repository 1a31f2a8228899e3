// The readers' one-line diagnostics (a chart's short rows, an OZF2 tile that does not inflate).
// They go to standard error unless a handler takes them: the command line names the file with
// each line and keeps it clear of its progress display. The last line is kept, so that a load
// that fails can say why.
#pragma once

#include <string>

using DiagnosticHandler = void (*)(void* context, const std::string& line);

// Sends the diagnostics to handler (nullptr: standard error again).
void SetDiagnosticHandler(DiagnosticHandler handler, void* context);

// printf-style; the line is given without its line feed.
void ReaderDiagnostic(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The last line since ClearLastDiagnostic, or empty.
const std::string& LastDiagnostic();
void ClearLastDiagnostic();
