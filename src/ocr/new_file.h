#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

namespace velloma {

// Writes bytes to a file that must not exist yet, so nothing is ever written through a
// planted file or link. The error is the system's description.
Status write_new_file(const std::filesystem::path& path, std::string_view bytes);

// A name part nobody can guess, for files and folders made beside others.
std::string random_name_suffix();

}  // namespace velloma
