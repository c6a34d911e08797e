#include "pdf/ocr/ocr_pages_folder.h"

#include <string>

#include "ocr/new_file.h"
#include "platform/error_text.h"
#include "platform/folder_lock.h"
#include "platform/private_temp_folder.h"
#include "platform/utf8_path.h"

namespace velloma {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view pass_prefix = "pass-";
// A folder is made under this name and renamed to pass-... once locked, so no pass folder is
// ever seen without its lock while its pass runs.
constexpr std::string_view new_prefix = "new-";

// Removes the pass folders nobody holds a lock on: what killed runs left behind.
void remove_abandoned(const fs::path& parent) {
    std::error_code ec;
    for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = platform::utf8_from_path(it->path().filename());
        if (!name.starts_with(pass_prefix) || !it->is_directory(ec) || it->is_symlink(ec))
            continue;
        const std::intptr_t lock = platform::lock_folder(it->path());
        if (lock == platform::no_folder_lock)
            continue;
        std::error_code removed;
        fs::remove_all(it->path(), removed);
        platform::unlock_folder(lock);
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
                return fail(platform::error_code_text(ec));
            continue;
        }
        fs::permissions(made, fs::perms::owner_all, ec);
        const std::intptr_t lock = platform::lock_folder(made);
        const fs::path folder = *parent / (std::string(pass_prefix) + suffix);
        if (fs::exists(folder, ec) || (fs::rename(made, folder, ec), ec)) {
            platform::unlock_folder(lock);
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
    platform::unlock_folder(lock_);
}

}  // namespace velloma
