#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/private_temp_folder.h"

namespace velloma::platform {

std::filesystem::path temp_root() {
    const char* dir = std::getenv("TMPDIR");
    if (dir != nullptr && *dir != '\0')
        return dir;
    return "/tmp";
}

Result<std::filesystem::path> private_temp_folder(std::string_view name) {
    std::filesystem::path folder = temp_root() / std::string(name);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(std::strerror(errno));
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0)
        return fail(std::strerror(errno));
    if (!S_ISDIR(st.st_mode))
        return fail(folder.string() + " is not a folder");
    if (st.st_uid != ::geteuid())
        return fail(folder.string() + " belongs to another user");
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return fail(folder.string() + " is writable by other users");
    return folder;
}

}  // namespace velloma::platform
