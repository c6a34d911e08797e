#pragma once

#include <filesystem>
#include <string>

#include "common/result.h"

namespace velloma::platform {

// The SHA-256 digest (lower-case hex) of the file as it lies at `path`, read with the system's
// own means (GLib on POSIX, CNG on Windows). A link at that name is refused, not followed:
// the error is then the system's description (POSIX) or "{path} is a link" (Windows), and
// otherwise the system's description of what failed.
Result<std::string> file_sha256(const std::filesystem::path& path);

}  // namespace velloma::platform
