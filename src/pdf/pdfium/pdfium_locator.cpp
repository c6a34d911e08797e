/*
 * Finds the PDFium shared library by starting at the executable's folder: first the file directly
 * beside it, then, at each folder from that one up to the root, the bundled path under "src-shell"
 * before the one directly under the folder. The existence check is passed in, so the search can
 * run over any view of the file system; the overload without arguments uses the real executable
 * path and std::filesystem::exists with an error_code, so an unreadable path counts as missing
 * rather than throwing.
 */
#include "pdf/pdfium/pdfium_locator.h"

#include <fmt/format.h>

#include <system_error>

#include "platform/executable_path.h"
#include "platform/utf8_path.h"

namespace velloma {

namespace {

// On Linux this gives folder/binaries/pdfium/linux-x64/libpdfium.so.
std::filesystem::path bundled_library(const std::filesystem::path& folder) {
    return folder / "binaries" / "pdfium" / pdfium_platform_folder / pdfium_library_file;
}

}  // namespace

Result<std::filesystem::path> locate_pdfium_library(const Result<std::filesystem::path>& executable,
                                                    const PathExists& exists) {
    if (!executable)
        return fail(fmt::format("executable path is unavailable: {}", executable.error()));
    if (!executable->has_parent_path())
        return fail("executable has no parent directory");
    const std::filesystem::path folder = executable->parent_path();

    auto beside = folder / pdfium_library_file;
    if (exists(beside))
        return beside;

    for (auto dir = folder;;) {
        for (const auto& candidate : {bundled_library(dir / "src-shell"), bundled_library(dir)}) {
            if (exists(candidate))
                return candidate;
        }
        auto parent = dir.parent_path();
        // At a root such as "/", parent_path() returns the same path, and a relative path runs out
        // to an empty one; either case ends the climb.
        if (parent.empty() || parent == dir)
            break;
        dir = std::move(parent);
    }
    return fail(fmt::format("libpdfium ({}) not found. exe={}, tried {} bundle candidate(s)",
                            pdfium_library_file, platform::utf8_from_path(*executable), 1));
}

Result<std::filesystem::path> locate_pdfium_library() {
    return locate_pdfium_library(platform::executable_path(), [](const std::filesystem::path& p) {
        std::error_code error;
        return std::filesystem::exists(p, error);
    });
}

}  // namespace velloma
