/*
 * Finds the file path of the running program.
 */
#include <windows.h>

#include <string>

#include "platform/executable_path.h"
#include "platform/windows_text.h"

namespace velloma::platform {

Result<std::filesystem::path> executable_path() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        // A path that does not fit is cut to the buffer's length, so a full buffer means trying
        // again at twice the size: 260, 520, 1040 characters.
        DWORD length = GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
        if (length == 0)
            return fail(windows::last_error_text());
        if (length < buffer.size()) {
            buffer.resize(length);
            return std::filesystem::path(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace velloma::platform
