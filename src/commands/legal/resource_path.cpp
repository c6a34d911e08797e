/*
 * Chooses where a resource installed with the program lives; every existence test goes through the
 * given exists function.
 */
#include "commands/legal/resource_path.h"

namespace velloma {

std::filesystem::path resource_path(
    const std::filesystem::path& executable, std::string_view name,
    const std::function<bool(const std::filesystem::path&)>& exists) {
    const std::filesystem::path folder = executable.parent_path();
    std::filesystem::path beside = folder / name;
    // For "/opt/v/bin/app" it tries "/opt/v/bin/NAME", then "/opt/v/share/velloma/NAME".
    if (exists(beside) || folder.filename() != "bin") {
        return beside;
    }
    std::filesystem::path installed = folder.parent_path() / installed_data_folder / name;
    return exists(installed) ? installed : beside;
}

}  // namespace velloma
