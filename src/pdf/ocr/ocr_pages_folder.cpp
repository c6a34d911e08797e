#include "pdf/ocr/ocr_pages_folder.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include <string>

#include "ocr/new_file.h"
#include "platform/private_temp_folder.h"

namespace velloma {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view pass_prefix = "pass-";
// A folder is made under this name and renamed to pass-... once locked, so no pass folder is
// ever seen without its lock while its pass runs.
constexpr std::string_view new_prefix = "new-";

// The folder opened and locked for this process alone; -1 when another process holds it or
// it cannot be opened.
int lock_folder(const fs::path& folder) {
#ifndef _WIN32
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
#else
    (void)folder;
    return -1;
#endif
}

void unlock_folder(int fd) {
#ifndef _WIN32
    if (fd >= 0)
        ::close(fd);
#else
    (void)fd;
#endif
}

// Removes the pass folders nobody holds a lock on: what killed runs left behind.
void remove_abandoned(const fs::path& parent) {
    std::error_code ec;
    for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(pass_prefix) || !it->is_directory(ec) || it->is_symlink(ec))
            continue;
        const int lock = lock_folder(it->path());
        if (lock < 0)
            continue;
        std::error_code removed;
        fs::remove_all(it->path(), removed);
        unlock_folder(lock);
    }
}

}  // namespace

Result<OcrPagesFolder> OcrPagesFolder::create() {
    auto parent = platform::private_temp_folder(ocr_pages_folder_name);
    if (!parent)
        return fail(parent.error());
    remove_abandoned(*parent);
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string suffix = random_name_suffix();
        const fs::path made = *parent / (std::string(new_prefix) + suffix);
        std::error_code ec;
        // True only when this call made the folder; an existing entry (even a link) is not used.
        if (!fs::create_directory(made, ec)) {
            if (ec)
                return fail(ec.message());
            continue;
        }
        fs::permissions(made, fs::perms::owner_all, ec);
        const int lock = lock_folder(made);
        const fs::path folder = *parent / (std::string(pass_prefix) + suffix);
        if (fs::exists(folder, ec) || (fs::rename(made, folder, ec), ec)) {
            unlock_folder(lock);
            fs::remove(made, ec);
            continue;
        }
        return OcrPagesFolder(folder, lock);
    }
    return fail("no unused folder name found");
}

OcrPagesFolder::~OcrPagesFolder() {
    if (path_.empty())
        return;
    std::error_code ec;
    fs::remove_all(path_, ec);
    unlock_folder(lock_);
}

}  // namespace velloma
