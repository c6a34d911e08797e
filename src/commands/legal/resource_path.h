#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

namespace velloma {

inline constexpr std::string_view installed_data_folder = "share/velloma";

// Where a file installed with the program lives, given the executable's path: beside the
// executable; when it is not there and the executable sits in an installation's "bin"
// folder, in that installation's data folder if the file is there. Otherwise the path
// beside the executable, so a failed read names it.
std::filesystem::path resource_path(
    const std::filesystem::path& executable, std::string_view name,
    const std::function<bool(const std::filesystem::path&)>& exists);

}  // namespace velloma
