#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "common/result.h"

namespace velloma {

#ifdef _WIN32
inline constexpr std::string_view pdfium_library_file = "pdfium.dll";
inline constexpr std::string_view pdfium_platform_folder = "win-x64";
#else
inline constexpr std::string_view pdfium_library_file = "libpdfium.so";
inline constexpr std::string_view pdfium_platform_folder = "linux-x64";
#endif

// Whether an entry exists at a path (its metadata can be read).
using PathExists = std::function<bool(const std::filesystem::path&)>;

// Where the rendering library is: beside the executable, else under "binaries/pdfium/<platform>"
// of the executable's folder or one of its ancestors (the development tree's "src-shell" first
// at each level). The working folder is never searched: whoever controls it would get their
// code run.
Result<std::filesystem::path> locate_pdfium_library(const Result<std::filesystem::path>& executable,
                                                    const PathExists& exists);

// The same for this process's own executable and the real file system.
Result<std::filesystem::path> locate_pdfium_library();

}  // namespace velloma
