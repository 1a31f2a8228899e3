/*
 * Formats a diagnostic into a fixed buffer, so text past 511 characters is cut, and hands it to
 * the installed handler or, without one, to standard error.
 */
#include "readers/ReaderDiagnostics.h"

#include <cstdarg>
#include <cstdio>

namespace {

DiagnosticHandler g_handler = nullptr;
void* g_context = nullptr;

}  // namespace

void SetDiagnosticHandler(DiagnosticHandler handler, void* context) {
    g_handler = handler;
    g_context = context;
}

void ReaderDiagnostic(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (g_handler) g_handler(g_context, text);
    else std::fprintf(stderr, "%s\n", text);
}
