#pragma once

#include <filesystem>

#include "common/result.h"

namespace velloma::platform {

// The full path of the running program. The error is the system's description.
Result<std::filesystem::path> executable_path();

}  // namespace velloma::platform
