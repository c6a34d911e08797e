#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace velloma::platform {

// A folder that this call creates inside `parent`, named `prefix` and six random characters;
// only this user may use it where the system has modes (0700). The error is the system's
// description.
Result<std::filesystem::path> make_unique_folder(const std::filesystem::path& parent,
                                                 std::string_view prefix);

}  // namespace velloma::platform
