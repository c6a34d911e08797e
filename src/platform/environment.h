#pragma once

#include <optional>
#include <string>

namespace velloma::platform {

// The process environment's value for a name, as UTF-8 on Windows (read in its UTF-16 form;
// a value that is not valid Unicode counts as not set), as bytes on POSIX.
std::optional<std::string> environment_variable(const char* name);

}  // namespace velloma::platform
