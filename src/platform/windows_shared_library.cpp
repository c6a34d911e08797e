/*
 * Loads a shared library by path and looks up its exported symbols; both calls answer a Result
 * carrying the system's error text when they fail.
 */
#include <windows.h>

#include <fmt/format.h>

#include "platform/shared_library.h"
#include "platform/windows_text.h"

namespace velloma::platform {

using windows::last_error_text;

Result<SharedLibrary> SharedLibrary::open(const std::filesystem::path& path) {
    // No error dialog for a missing or broken file: the caller reports the failure itself.
    DWORD previous = 0;
    SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previous);
    HMODULE module = LoadLibraryW(path.c_str());
    // The error text is taken before the old mode is restored, so the restoring call cannot
    // replace the thread's last error.
    std::string error = module ? std::string() : last_error_text();
    SetThreadErrorMode(previous, nullptr);
    if (!module)
        return fail(error);
    return SharedLibrary(module);
}

Result<void*> SharedLibrary::symbol(const char* name) const {
    // GetProcAddress yields a function pointer, converted to void* for callers.
    FARPROC address = GetProcAddress(static_cast<HMODULE>(handle_), name);
    if (!address)
        return fail(fmt::format("{}: {}", name, last_error_text()));
    return reinterpret_cast<void*>(address);
}

}  // namespace velloma::platform
