#pragma once

#include <optional>
#include <string>
#include <string_view>

// Windows forms only: our texts are UTF-8, the system's are UTF-16. Every text crossing over
// goes through these two conversions, never through the ANSI code page.
namespace velloma::platform::windows {

// Invalid sequences become U+FFFD.
std::wstring wide_from_utf8(std::string_view text);
// Unpaired surrogates become U+FFFD.
std::string utf8_from_wide(std::wstring_view text);
// None when the text holds an unpaired surrogate.
std::optional<std::string> strict_utf8_from_wide(std::wstring_view text);

// The system's description of an error code, in UTF-8, without its closing full stop and line
// break ("system error {}" when the system has none).
std::string system_error_text(unsigned long code);
// The same for the calling thread's last error.
std::string last_error_text();

}  // namespace velloma::platform::windows
