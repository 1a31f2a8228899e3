#include "readers/ReaderDiagnostics.h"

#include <cstdarg>
#include <cstdio>

namespace {

DiagnosticHandler g_handler = nullptr;
void* g_context = nullptr;
thread_local std::string g_last;  // readers may run in several threads at once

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
    g_last = text;
    if (g_handler) g_handler(g_context, g_last);
    else std::fprintf(stderr, "%s\n", text);
}

const std::string& LastDiagnostic() { return g_last; }

void ClearLastDiagnostic() { g_last.clear(); }
