// The program the Windows process tests start: each mode is one behaviour the runner must
// handle. Output is UTF-8.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/executable_path.h"
#include "platform/folder_lock.h"
#include "platform/utf8_path.h"
#include "platform/windows_text.h"

extern "C" {
extern int __argc;
extern wchar_t** __wargv;
}

namespace {

using velloma::platform::windows::utf8_from_wide;

void put(std::string_view bytes, DWORD stream = STD_OUTPUT_HANDLE) {
    const HANDLE out = ::GetStdHandle(stream);
    while (!bytes.empty()) {
        DWORD written = 0;
        if (!::WriteFile(out, bytes.data(), DWORD(bytes.size()), &written, nullptr) || written == 0)
            return;
        bytes.remove_prefix(written);
    }
}

// The arguments as both parsers give them, each ended by a NUL: the shell's
// CommandLineToArgvW first, then the C runtime's, with a line feed between.
int print_arguments() {
    int count = 0;
    wchar_t** shell = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::string out;
    for (int i = 2; i < count; ++i)
        out += utf8_from_wide(shell[i]) + '\0';
    ::LocalFree(shell);
    out += '\x01';
    for (int i = 2; i < __argc; ++i)
        out += utf8_from_wide(__wargv[i]) + '\0';
    put(out);
    return 0;
}

int start_grandchild(const std::vector<std::wstring>& args) {
    // The grandchild inherits the output pipes and sleeps: the runner must end it too.
    std::wstring line = L"\"" + args[0] + L"\" sleep 60000";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                          &startup, &process))
        return 2;
    put(std::to_string(process.dwProcessId) + "\n");
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    ::Sleep(60000);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<std::wstring> args(argv, argv + argc);
    const std::wstring mode = argc > 1 ? args[1] : L"";
    if (mode == L"args")
        return print_arguments();
    if (mode == L"exit")
        ::ExitProcess(static_cast<UINT>(std::wcstoul(args[2].c_str(), nullptr, 10)));
    if (mode == L"streams") {
        put("out");
        put("err", STD_ERROR_HANDLE);
        return 3;
    }
    if (mode == L"flood") {
        // More than any pipe holds, on standard error first.
        put(std::string(std::wcstoul(args[3].c_str(), nullptr, 10), 'e'), STD_ERROR_HANDLE);
        put(std::string(std::wcstoul(args[2].c_str(), nullptr, 10), 'o'));
        return 0;
    }
    if (mode == L"sleep") {
        ::Sleep(std::wcstoul(args[2].c_str(), nullptr, 10));
        return 0;
    }
    if (mode == L"grandchild")
        return start_grandchild(args);
    if (mode == L"ocr") {
        // A recogniser that reads no image: it answers one word, the image path it was given,
        // once it finds its script in place.
        if (::GetFileAttributesW(args[2].c_str()) == INVALID_FILE_ATTRIBUTES) {
            put("  the script is missing  ", STD_ERROR_HANDLE);
            return 1;
        }
        std::string text;
        for (char c : utf8_from_wide(args[3])) {
            if (c == '\\' || c == '"')
                text += '\\';
            text += c;
        }
        put("\r\n[\"" + text + "\", 1, 0.25, 0.5, 0.125, 0.0625]\r\n");
        return 0;
    }
    if (mode == L"fail") {
        put(" " + utf8_from_wide(args[2]) + "\r\n", STD_ERROR_HANDLE);
        return 1;
    }
    if (mode == L"reset") {
        // Resets the parent's event through its handle value: that works only when the handle
        // was inherited.
        const auto value = static_cast<std::uintptr_t>(std::wcstoull(args[2].c_str(), nullptr, 10));
        put(::ResetEvent(reinterpret_cast<HANDLE>(value)) ? "reset" : "no such event");
        return 0;
    }
    if (mode == L"stdin") {
        char buffer[16];
        DWORD got = 0;
        const BOOL read =
            ::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr);
        put(read && got == 0 ? "empty" : "not empty");
        return 0;
    }
    if (mode == L"exe-path") {
        auto path = velloma::platform::executable_path();
        put(path ? velloma::platform::utf8_from_path(*path) : "error: " + path.error());
        return 0;
    }
    if (mode == L"lock") {
        // Holds the folder's lock until killed.
        const auto lock = velloma::platform::lock_folder(args[2]);
        put(lock == velloma::platform::no_folder_lock ? "refused\n" : "locked\n");
        ::Sleep(60000);
        return 0;
    }
    if (argc == 1) {
        // Started with no argument, as the shell starts an opened installer: leaves a mark
        // beside itself.
        wchar_t self[MAX_PATH];
        ::GetModuleFileNameW(nullptr, self, MAX_PATH);
        const std::wstring mark = std::wstring(self) + L".ran";
        const HANDLE file = ::CreateFileW(mark.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return 2;
        ::CloseHandle(file);
        return 0;
    }
    put("unknown mode", STD_ERROR_HANDLE);
    return 64;
}
