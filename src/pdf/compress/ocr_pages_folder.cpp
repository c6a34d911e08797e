#include "pdf/compress/ocr_pages_folder.h"

#include "ocr/new_file.h"
#include "platform/private_temp_folder.h"

namespace velloma {

namespace fs = std::filesystem;

Result<OcrPagesFolder> OcrPagesFolder::create() {
    auto parent = platform::private_temp_folder(ocr_pages_folder_name);
    if (!parent)
        return fail(parent.error());
    for (int attempt = 0; attempt < 16; ++attempt) {
        const fs::path folder = *parent / ("pass-" + random_name_suffix());
        std::error_code ec;
        // True only when this call made the folder; an existing entry (even a link) is not used.
        if (fs::create_directory(folder, ec)) {
            fs::permissions(folder, fs::perms::owner_all, ec);
            return OcrPagesFolder(folder);
        }
        if (ec)
            return fail(ec.message());
    }
    return fail("no unused folder name found");
}

OcrPagesFolder::~OcrPagesFolder() {
    if (path_.empty())
        return;
    std::error_code ec;
    fs::remove_all(path_, ec);
}

}  // namespace velloma
