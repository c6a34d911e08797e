/*
 * Creates a new folder under parent, named the prefix plus six random characters, using mkdtemp,
 * and returns its path.
 */
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/unique_folder.h"

namespace velloma::platform {

Result<std::filesystem::path> make_unique_folder(const std::filesystem::path& parent,
                                                 std::string_view prefix) {
    std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
    // mkdtemp writes the chosen name into pattern in place and creates the folder with mode 0700.
    if (::mkdtemp(pattern.data()) == nullptr)
        return fail(std::strerror(errno));
    return std::filesystem::path(pattern);
}

}  // namespace velloma::platform
