/*
 * Finds the running program's file by reading the Linux /proc/self/exe link; a failed read becomes
 * the error_code's message.
 */
#include <system_error>

#include "platform/executable_path.h"

namespace velloma::platform {

Result<std::filesystem::path> executable_path() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return fail(error.message());
    return path;
}

}  // namespace velloma::platform
