/*
 * Creates the task pools lazily, once per handle, and finds files installed with the program by
 * starting from the running executable's path.
 */
#include "commands/app_handle.h"

#include <system_error>

#include "commands/legal/resource_path.h"
#include "platform/executable_path.h"

namespace velloma {

TaskPools& AppHandle::pools() {
    // call_once ensures concurrent first callers build exactly one set of pools; every later call
    // returns the same object.
    std::call_once(pools_once_, [this] { pools_ = std::make_unique<TaskPools>(pool_options_); });
    return *pools_;
}

Result<std::filesystem::path> AppHandle::resolve_resource(std::string_view name) const {
    auto executable = platform::executable_path();
    if (!executable) {
        return fail(std::move(executable.error()));
    }
    // Only regular files count. The error_code overload makes a failed check read as "not there"
    // instead of throwing.
    return resource_path(*executable, name, [](const std::filesystem::path& path) {
        std::error_code error;
        return std::filesystem::is_regular_file(path, error);
    });
}

}  // namespace velloma
