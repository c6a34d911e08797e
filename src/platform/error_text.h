#pragma once

#include <string>
#include <system_error>

namespace velloma::platform {

// The description of an error code as the interface shows it: UTF-8 on every system (the
// standard library's own text for a Windows error is in the ANSI code page).
std::string error_code_text(const std::error_code& error);

}  // namespace velloma::platform
