/*
 * Windows body of run_process: the child gets the null device as input and two pipes for its
 * output, and a handle list lets it inherit only those three handles. It starts suspended, joins a
 * job that can kill it with its descendants, and only then runs. Two threads drain the pipes while
 * the calling thread polls for exit, a stop request or the deadline; however the wait ends, the
 * job is terminated and the readers joined before the outcome is built.
 */
#include <windows.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "platform/process_command_line.h"
#include "platform/process_runner.h"
#include "platform/windows_text.h"

namespace velloma::platform {

namespace {

// How often a running process is checked for a stop request.
constexpr DWORD stop_poll_ms = 50;

using windows::last_error_text;

struct HandleCloser {
    void operator()(HANDLE h) const {
        if (h != nullptr && h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// A pipe whose write end the child inherits; the read end stays ours only.
bool make_pipe(Handle& read, Handle& write) {
    // Both ends are made inheritable, then inheritance is taken off the read end, so only the
    // write end can reach the child.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE r = nullptr, w = nullptr;
    if (!CreatePipe(&r, &w, &inherit, 0))
        return false;
    read.reset(r);
    write.reset(w);
    return SetHandleInformation(r, HANDLE_FLAG_INHERIT, 0) != 0;
}

void read_all(HANDLE pipe, std::string& sink) {
    char buffer[65536];
    DWORD n = 0;
    // Ends at the first failed or empty read, which comes once every writer of the pipe has closed
    // its end.
    while (ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0)
        sink.append(buffer, n);
}

}  // namespace

Result<ProcessOutcome> run_process(const ProcessRequest& request) {
    if (auto checked = check_process_request(request); !checked)
        return fail(checked.error());
    Handle out_read, out_write, err_read, err_write;
    if (!make_pipe(out_read, out_write) || !make_pipe(err_read, err_write))
        return fail(last_error_text());
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    Handle null_input(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  &inherit, OPEN_EXISTING, 0, nullptr));
    if (null_input.get() == INVALID_HANDLE_VALUE)
        return fail(last_error_text());

    // Only these three handles reach the child, whatever else this process holds inheritable.
    HANDLE inherited[] = {null_input.get(), out_write.get(), err_write.get()};
    SIZE_T size = 0;
    // This first call only reports the size the attribute list needs; its failure is expected.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::unique_ptr<char[]> storage(new char[size]);
    auto attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.get());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size))
        return fail(last_error_text());
    // Declared after storage, so the list is deleted before its memory is freed.
    std::unique_ptr<_PROC_THREAD_ATTRIBUTE_LIST, decltype(&DeleteProcThreadAttributeList)> list(
        attributes, DeleteProcThreadAttributeList);
    if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                   sizeof inherited, nullptr, nullptr))
        return fail(last_error_text());

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = null_input.get();
    startup.StartupInfo.hStdOutput = out_write.get();
    startup.StartupInfo.hStdError = err_write.get();
    startup.lpAttributeList = attributes;

    // A job holds the process and everything it starts, so a kill reaches them all.
    Handle job(CreateJobObjectW(nullptr, nullptr));
    if (!job)
        return fail(last_error_text());
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    // With kill-on-close, anything still in the job dies once the job handle closes as this
    // function returns.
    SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);

    std::wstring command_line =
        windows::wide_from_utf8(windows_command_line(request.program, request.arguments));
    PROCESS_INFORMATION process{};
    // Suspended so it cannot start children of its own before it is in the job.
    if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE,
                        CREATE_NO_WINDOW | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT, nullptr,
                        nullptr, &startup.StartupInfo, &process))
        return fail(last_error_text());
    Handle process_handle(process.hProcess);
    Handle thread_handle(process.hThread);
    AssignProcessToJobObject(job.get(), process.hProcess);
    ResumeThread(process.hThread);
    // The parent's copies of the write ends are closed, or the readers would never see the end of
    // the streams.
    out_write.reset();
    err_write.reset();
    null_input.reset();

    // Both streams are read at once so that neither pipe can fill and stall the child.
    ProcessOutcome outcome;
    std::thread out_reader(read_all, out_read.get(), std::ref(outcome.standard_output));
    std::thread err_reader(read_all, err_read.get(), std::ref(outcome.standard_error));

    const auto deadline = std::chrono::steady_clock::now() + request.time_limit;
    for (;;) {
        // Each pass waits up to 50 ms for exit before checking stop and deadline, so a stop is
        // noticed within about that time.
        if (WaitForSingleObject(process.hProcess, stop_poll_ms) == WAIT_OBJECT_0)
            break;
        if (request.stop.stop_requested()) {
            outcome.end = ProcessOutcome::End::stopped;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            outcome.end = ProcessOutcome::End::timed_out;
            break;
        }
    }
    // Ends whatever the process left running, which also closes the pipes' last writers.
    TerminateJobObject(job.get(), 1);
    out_reader.join();
    err_reader.join();
    if (outcome.end != ProcessOutcome::End::exited)
        return outcome;
    DWORD code = 0;
    if (!GetExitCodeProcess(process.hProcess, &code))
        return fail(last_error_text());
    // Exit codes of 2^31 and above come out as negative ints.
    outcome.code = int(code);
    return outcome;
}

}  // namespace velloma::platform
