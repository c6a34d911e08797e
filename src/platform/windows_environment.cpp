/*
 * Reads an environment variable as UTF-8, telling a missing variable (nullopt) from an empty one.
 */
#include <windows.h>

#include <vector>

#include "platform/environment.h"
#include "platform/windows_text.h"

namespace velloma::platform {

std::optional<std::string> environment_variable(const char* name) {
    const std::wstring wide_name = windows::wide_from_utf8(name);
    std::vector<wchar_t> value(256);
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        const DWORD length = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(),
                                                       static_cast<DWORD>(value.size()));
        if (length == 0) {
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND)
                return std::nullopt;
            return std::string();
        }
        // A value that fits answers its length without the terminator; otherwise the size needed
        // with it, so a 300-character value answers 301 first and fits on the second pass.
        if (length < value.size())
            return windows::strict_utf8_from_wide(std::wstring_view(value.data(), length));
        value.resize(length);
    }
}

}  // namespace velloma::platform
