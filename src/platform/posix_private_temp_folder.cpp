#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "platform/private_temp_folder.h"

namespace velloma::platform {

namespace {

// A folder only this user may use: a real folder (not a link), owned by this user and not
// writable by others. Made mode 0700 when missing.
Status make_private_folder(const std::filesystem::path& folder) {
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
    return {};
}

// The session's own folder, when the environment names one that passes the checks.
std::optional<std::filesystem::path> runtime_folder() {
    const char* dir = std::getenv("XDG_RUNTIME_DIR");
    if (dir == nullptr || *dir != '/')
        return std::nullopt;
    struct stat st {};
    if (::lstat(dir, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return std::nullopt;
    return dir;
}

// The folder our folders go in. The shared temporary folder lets anyone make any name first,
// so a per-user name taken by someone else gives way to a fresh folder of random name.
Result<std::filesystem::path> user_folder() {
    if (auto runtime = runtime_folder())
        return *runtime;
    const std::filesystem::path named = temp_root() / ("velloma-" + std::to_string(::geteuid()));
    auto made = make_private_folder(named);
    if (made)
        return named;
    std::string pattern = (temp_root() / ("velloma-" + std::to_string(::geteuid()) + "-XXXXXX"));
    if (::mkdtemp(pattern.data()) == nullptr)
        return fail(made.error());
    return std::filesystem::path(pattern);
}

}  // namespace

std::filesystem::path temp_root() {
    const char* dir = std::getenv("TMPDIR");
    if (dir != nullptr && *dir != '\0')
        return dir;
    return "/tmp";
}

Result<std::filesystem::path> private_temp_folder(std::string_view name) {
    auto parent = user_folder();
    if (!parent)
        return fail(parent.error());
    std::filesystem::path folder = *parent / std::string(name);
    if (auto made = make_private_folder(folder); !made)
        return fail(made.error());
    return folder;
}

}  // namespace velloma::platform
