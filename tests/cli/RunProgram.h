// Runs the built zmt2conv for the end-to-end tests: exit status and both output streams.
#pragma once

#ifdef _WIN32
#include <windows.h>
#endif
#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include "imagekit/WideText.h"
#ifndef SIGKILL
#define SIGKILL 9  // Process::Signal ends the program at once, as TerminateProcess does
#endif
#endif

namespace cli {

// The sanitizers' leak check cannot run under strace: ASAN_OPTIONS with it off, for the
// programs strace runs.
inline std::string AsanOptionsWithoutLeakCheck() {
    const char* options = std::getenv("ASAN_OPTIONS");
    return (options && *options ? std::string(options) + ":" : std::string()) + "detect_leaks=0";
}

struct RunResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

#ifdef _WIN32
// Windows: the program is started in a process group of its own, so that Ctrl-Break can be
// sent to it (and its workers) alone.
class Process {
public:
    // folder: where the program starts (empty: this process's current folder); program: which
    // build of zmt2conv.
    explicit Process(const std::vector<std::string>& args, const std::string& folder = "",
                     const std::string& program = ZMT2CONV_PATH) {
        // Ctrl-Break reaches only programs on the sender's console: make sure there is one.
        static const bool console = GetConsoleWindow() != nullptr || AllocConsole();
        (void)console;
        std::wstring commandLine = QuotedArgument(WideFromUtf8(program));
        for (const std::string& a : args) commandLine += L" " + QuotedArgument(WideFromUtf8(a));
        SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        HANDLE outWrite = nullptr, errWrite = nullptr;
        if (!CreatePipe(&m_out, &outWrite, &inheritable, 0) || !CreatePipe(&m_err, &errWrite, &inheritable, 0)) return;
        SetHandleInformation(m_out, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(m_err, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = outWrite;
        startup.hStdError = errWrite;
        PROCESS_INFORMATION info{};
        const std::wstring startFolder = WideFromUtf8(folder);
        // Wine now and then fails to start a process while others start and end: a few tries.
        for (int attempt = 0; attempt < 3 && !m_process; ++attempt) {
            if (attempt > 0) Sleep(200);
            if (CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, CREATE_NEW_PROCESS_GROUP, nullptr,
                               folder.empty() ? nullptr : startFolder.c_str(), &startup, &info)) {
                CloseHandle(info.hThread);
                m_process = info.hProcess;
                m_id = info.dwProcessId;
            } else {
                m_startError = GetLastError();
            }
        }
        CloseHandle(outWrite);
        CloseHandle(errWrite);
    }
    ~Process() {
        for (HANDLE h : {m_process, m_out, m_err})
            if (h) CloseHandle(h);
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // SIGINT and SIGTERM arrive as Ctrl-Break; SIGKILL ends the program at once. False when
    // the signal could not be sent.
    bool Signal(int signal) const {
        if (signal == SIGKILL) return TerminateProcess(m_process, 128 + SIGKILL);
        return GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, m_id);
    }

    RunResult Finish() {
        RunResult r;
        if (!m_process) {
            r.err = "the program could not be started (Windows error " + std::to_string(m_startError) + ")";
            return r;
        }
        std::thread errReader([&] { Drain(m_err, r.err); });
        Drain(m_out, r.out);
        errReader.join();
        WaitForSingleObject(m_process, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(m_process, &code);
        r.status = int(code);
        // The runtime writes text lines with "\r\n"; the tests compare lines.
        for (std::string* text : {&r.out, &r.err})
            for (size_t at; (at = text->find("\r\n")) != std::string::npos;) text->erase(at, 1);
        return r;
    }

private:
    static void Drain(HANDLE pipe, std::string& into) {
        char buffer[4096];
        DWORD n = 0;
        while (ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) into.append(buffer, n);
    }
    HANDLE m_process = nullptr;
    DWORD m_id = 0;
    DWORD m_startError = 0;
    HANDLE m_out = nullptr;
    HANDLE m_err = nullptr;
};

inline RunResult RunConv(const std::vector<std::string>& args) { return Process(args).Finish(); }
inline RunResult RunConvIn(const std::string& folder, const std::vector<std::string>& args) {
    return Process(args, folder).Finish();
}

// Wine runs the programs but delivers no Ctrl-Break from one process to another.
inline bool RunningUnderWine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

#else

inline int DecodeStatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// program must outlive the returned pointers.
inline std::vector<char*> Argv(const std::vector<std::string>& args, const std::string& program) {
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// Starts the program with its output streams on pipes; Finish collects them.
class Process {
public:
    // folder: where the program starts (empty: this process's current folder); program: which
    // build of zmt2conv.
    explicit Process(const std::vector<std::string>& args, const std::string& folder = "",
                     const std::string& program = ZMT2CONV_PATH) {
        int out[2], err[2];
        if (::pipe(out) != 0 || ::pipe(err) != 0) return;
        std::vector<char*> argv = Argv(args, program);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            ::close(out[0]);
            ::close(err[0]);
            ::close(out[1]);
            ::close(err[1]);
            if (!folder.empty() && ::chdir(folder.c_str()) != 0) ::_exit(127);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(err[1]);
        m_out = out[0];
        m_err = err[0];
    }
    pid_t pid() const { return m_pid; }
    bool Signal(int signal) const { return ::kill(m_pid, signal) == 0; }

    RunResult Finish() {
        RunResult r;
        pollfd fds[2] = {{m_out, POLLIN, 0}, {m_err, POLLIN, 0}};
        std::string* sinks[2] = {&r.out, &r.err};
        int open = 2;
        while (open > 0) {
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                char buffer[4096];
                ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                if (n > 0) {
                    sinks[i]->append(buffer, size_t(n));
                } else if (n == 0 || errno != EINTR) {
                    ::close(fds[i].fd);
                    fds[i].fd = -1;
                    --open;
                }
            }
        }
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        r.status = DecodeStatus(status);
        return r;
    }

private:
    pid_t m_pid = -1;
    int m_out = -1;
    int m_err = -1;
};

inline RunResult RunConv(const std::vector<std::string>& args) { return Process(args).Finish(); }
inline RunResult RunConvIn(const std::string& folder, const std::vector<std::string>& args) {
    return Process(args, folder).Finish();
}

// Runs the program on a pseudo-terminal (standard output and error both go to it).
inline RunResult RunOnTerminal(const std::vector<std::string>& args) {
    RunResult r;
    static const std::string program = ZMT2CONV_PATH;
    std::vector<char*> argv = Argv(args, program);
    int master = -1;
    pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    if (pid < 0) return r;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n > 0) r.err.append(buffer, size_t(n));
        else if (n < 0 && errno == EINTR) continue;
        else break;  // EIO once the program has ended
    }
    ::close(master);
    int status = 0;
    ::waitpid(pid, &status, 0);
    r.status = DecodeStatus(status);
    return r;
}

#endif  // _WIN32

// Polls until the predicate holds or the time is up.
template <typename Predicate>
bool WaitFor(Predicate predicate, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (predicate()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return predicate();
}

}  // namespace cli
