// While one file is read, the readers' diagnostics name it and go where the caller says
// (above the progress lines, through a worker's pipe, or to standard error).
#pragma once

#include <functional>
#include <string>

#include "readers/ReaderDiagnostics.h"

class FileDiagnostics {
public:
    FileDiagnostics(const std::string& file, std::function<void(const std::string&)> print)
        : m_file(file), m_print(std::move(print)) {
        SetDiagnosticHandler(&Forward, this);
    }
    ~FileDiagnostics() { SetDiagnosticHandler(nullptr, nullptr); }
    FileDiagnostics(const FileDiagnostics&) = delete;
    FileDiagnostics& operator=(const FileDiagnostics&) = delete;

private:
    static void Forward(void* context, const std::string& line) {
        auto* self = static_cast<FileDiagnostics*>(context);
        self->m_print(self->m_file + ": " + line);
    }
    const std::string& m_file;
    std::function<void(const std::string&)> m_print;
};
