/*
 * Runs jobs in further processes of this same program, each joined to its parent by a report pipe
 * and a control pipe. StartWorker creates the pipes and passes the job number on the command line,
 * where TakeWorkerJob finds it in the child; RunAsWorker then does the job and reports on standard
 * output. The parent learns from WaitForWorkers whom to read, reads with ReadFromWorker until it
 * returns 0, and calls EndWorker last to collect the exit code and close the handles. StopWorker's
 * byte on the control pipe raises the child's interrupt flag.
 */
#ifdef _WIN32
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <thread>

#include "cli/Signals.h"
#include "cli/WorkerProcess.h"
#include "cli/WorkerReports.h"
#include "imagekit/WideText.h"

namespace {

constexpr const char* kWorkerOption = "--worker-job=";

// A path that does not fit returns the full buffer size, so only n below the size proves it whole;
// otherwise the buffer doubles, from 260 to 520 and so on. Empty when the system gives no path.
std::wstring OwnProgram() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
        if (n == 0) return std::wstring();
        if (n < path.size()) return path.substr(0, n);
        path.resize(path.size() * 2);
    }
}

void CloseIfOpen(void*& handle) {
    if (handle) CloseHandle(HANDLE(handle));
    handle = nullptr;
}

void SetErrnoFromSystem() { errno = GetLastError() == ERROR_NOT_ENOUGH_MEMORY ? ENOMEM : EAGAIN; }

}  // namespace

bool StartWorker(WorkerProcess& worker, const WorkerLaunch& launch, const std::vector<FileJob>& jobs, size_t job,
                 const std::vector<const WorkerProcess*>&) {
    // Only the child's ends are inheritable, and only they are handed on: the other workers'
    // pipes stay out of it, so each pipe ends when its own worker does.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE reportRead = nullptr, reportWrite = nullptr, controlRead = nullptr, controlWrite = nullptr;
    HANDLE errorHandle = nullptr;
    // For the failure paths only: it closes whichever handles were made so far, the rest still
    // being null.
    auto cleanUp = [&]() {
        for (HANDLE h : {reportRead, reportWrite, controlRead, controlWrite, errorHandle})
            if (h) CloseHandle(h);
    };
    // CreatePipe makes both ends inheritable, so the parent's ends have that taken away again.
    // Standard error is duplicated to get an inheritable handle to it.
    if (!CreatePipe(&reportRead, &reportWrite, &inheritable, 0) ||
        !CreatePipe(&controlRead, &controlWrite, &inheritable, 0) ||
        !SetHandleInformation(reportRead, HANDLE_FLAG_INHERIT, 0) ||
        !SetHandleInformation(controlWrite, HANDLE_FLAG_INHERIT, 0) ||
        !DuplicateHandle(GetCurrentProcess(), GetStdHandle(STD_ERROR_HANDLE), GetCurrentProcess(), &errorHandle, 0,
                         TRUE, DUPLICATE_SAME_ACCESS)) {
        // Must come before cleanUp, since closing handles may change the system's last error.
        SetErrnoFromSystem();
        cleanUp();
        return false;
    }

    // With jobArguments the child is given arguments made for this one job, so its number is 0.
    // Otherwise it gets the whole batch's arguments and the job's own place: job 7 is started with
    // "--worker-job=7". The option goes first because TakeWorkerJob looks only at the first
    // argument.
    const bool alone = bool(launch.jobArguments);
    std::wstring commandLine =
        QuotedArgument(OwnProgram()) + L" " + WideFromUtf8(kWorkerOption + std::to_string(alone ? 0 : job));
    for (const std::string& arg : alone ? launch.jobArguments(jobs[job]) : launch.arguments)
        commandLine += L" " + QuotedArgument(WideFromUtf8(arg));

    HANDLE inherited[] = {controlRead, reportWrite, errorHandle};
    SIZE_T listSize = 0;
    // This first call is expected to fail; it only tells how much memory the list needs.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
    std::vector<char> listMemory(listSize);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listMemory.data());
    const bool listReady = InitializeProcThreadAttributeList(list, 1, 0, &listSize) &&
                           UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                                     sizeof inherited, nullptr, nullptr);

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = controlRead;
    startup.StartupInfo.hStdOutput = reportWrite;
    startup.StartupInfo.hStdError = errorHandle;
    if (listReady) startup.lpAttributeList = list;
    PROCESS_INFORMATION info{};
    // CreateProcessW may write into the command line, hence the modifiable buffer. Inheritance
    // must be TRUE even with a handle list, which only narrows what is inherited.
    const BOOL started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE,
                                        listReady ? EXTENDED_STARTUPINFO_PRESENT : 0, nullptr, nullptr,
                                        &startup.StartupInfo, &info);
    if (listReady) DeleteProcThreadAttributeList(list);
    if (!started) {
        SetErrnoFromSystem();
        cleanUp();
        return false;
    }
    CloseHandle(info.hThread);
    // The parent must drop its copies of the child's ends: while it held reportWrite, the report
    // pipe would never end, even after the worker had exited.
    CloseHandle(controlRead);
    CloseHandle(reportWrite);
    CloseHandle(errorHandle);
    worker.process = info.hProcess;
    worker.output = reportRead;
    worker.control = controlWrite;
    return true;
}

// The child checks only that a byte arrived, not which one.
void StopWorker(const WorkerProcess& worker) {
    const char stop = 'S';
    DWORD written = 0;
    WriteFile(HANDLE(worker.control), &stop, 1, &written, nullptr);
}

std::vector<size_t> WaitForWorkers(const std::vector<const WorkerProcess*>& workers, int timeoutMs) {
    // Anonymous pipes cannot be waited on; look at them every few milliseconds instead.
    constexpr int kStepMs = 10;
    std::vector<size_t> ready;
    // Time is counted in sleeps, not measured: a timeout of 25 allows looks at 0, 10 and 20.
    for (int waited = 0; ready.empty() && waited < timeoutMs && !InterruptRequested(); waited += kStepMs) {
        for (size_t i = 0; i < workers.size(); ++i) {
            DWORD available = 0;
            if (!PeekNamedPipe(HANDLE(workers[i]->output), nullptr, 0, nullptr, &available, nullptr) || available > 0)
                ready.push_back(i);  // a failed peek is the end of its output
        }
        if (ready.empty()) Sleep(kStepMs);
    }
    return ready;
}

// ReadFile blocks while the pipe is empty, so call this for workers that WaitForWorkers has named.
// A failed read counts as the end of the output; this version never returns a negative number.
long ReadFromWorker(const WorkerProcess& worker, std::string& out) {
    char buffer[4096];
    DWORD n = 0;
    if (!ReadFile(HANDLE(worker.output), buffer, sizeof buffer, &n, nullptr) || n == 0) return 0;
    out.append(buffer, n);
    return long(n);
}

// Waits without limit and does not read the pipe, so read the output to its end first: a worker
// blocked on a full pipe could not exit.
std::string EndWorker(WorkerProcess& worker) {
    WaitForSingleObject(HANDLE(worker.process), INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(HANDLE(worker.process), &code);
    CloseIfOpen(worker.process);
    CloseIfOpen(worker.output);
    CloseIfOpen(worker.control);
    // Small codes are the program's own; a crash leaves an exception code.
    if (code < 256) return "";
    // An access violation, for example, gives "the worker ended with status 0xC0000005".
    char text[64];
    std::snprintf(text, sizeof text, "the worker ended with status 0x%08lX", static_cast<unsigned long>(code));
    return text;
}

std::optional<size_t> TakeWorkerJob(std::vector<std::string>& args) {
    const std::string option = kWorkerOption;
    if (args.empty() || args[0].compare(0, option.size(), option) != 0) return std::nullopt;
    const std::string number = args[0].substr(option.size());
    // Nine digits at most keep the value within unsigned long, so stoul cannot throw. A malformed
    // number leaves args untouched.
    if (number.empty() || number.size() > 9 || number.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    args.erase(args.begin());
    return size_t(std::stoul(number));
}

int RunAsWorker(const JobFunction& work, const FileJob& job) {
    // A byte from the parent asks for a stop; its end alone (the parent gone) does not.
    std::thread([] {
        char byte = 0;
        DWORD n = 0;
        if (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &n, nullptr) && n == 1) RequestInterrupt(SIGTERM);
    }).detach();
    const HANDLE parent = GetStdHandle(STD_OUTPUT_HANDLE);
    RunJobForParent(work, job, [parent](std::string_view line) {
        DWORD written = 0;
        WriteFile(parent, line.data(), DWORD(line.size()), &written, nullptr);
    });
    // The status is 0 however the job went, so it tells the parent nothing about the result.
    return 0;
}
#endif
