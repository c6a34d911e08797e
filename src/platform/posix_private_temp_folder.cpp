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

// Whether the folder is one only this user may use: a real folder (not a link), owned by this
// user and not writable by others.
Status check_private_folder(const std::filesystem::path& folder) {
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

// The folder, made mode 0700 when missing, if only this user may use it.
Status make_private_folder(const std::filesystem::path& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(std::strerror(errno));
    return check_private_folder(folder);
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

// A folder of random name made earlier by this user in place of the per-user one: reused, so
// such folders do not pile up. The first in name order, so every call finds the same one.
std::optional<std::filesystem::path> earlier_random_folder(const std::filesystem::path& root,
                                                           const std::string& prefix) {
    std::optional<std::filesystem::path> found;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(root, ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() == prefix.size() + 6 && name.starts_with(prefix) &&
            (!found || name < found->filename().string()) && check_private_folder(it->path()))
            found = it->path();
    }
    return found;
}

// The folder our folders go in. The shared temporary folder lets anyone make any name first,
// so a per-user name taken by someone else gives way to a folder of random name.
Result<std::filesystem::path> user_folder() {
    if (auto runtime = runtime_folder())
        return *runtime;
    auto root = temp_root();
    if (!root)
        return fail(root.error());
    const std::string own_name = "velloma-" + std::to_string(::geteuid());
    const std::filesystem::path named = *root / own_name;
    auto made = make_private_folder(named);
    if (made)
        return named;
    if (auto earlier = earlier_random_folder(*root, own_name + "-"))
        return *earlier;
    std::string pattern = *root / (own_name + "-XXXXXX");
    if (::mkdtemp(pattern.data()) == nullptr)
        return fail(made.error());
    return std::filesystem::path(pattern);
}

}  // namespace

Result<std::filesystem::path> temp_root() {
    const char* dir = std::getenv("TMPDIR");
    if (dir != nullptr && *dir != '\0')
        return std::filesystem::path(dir);
    return std::filesystem::path("/tmp");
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
