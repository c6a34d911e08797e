#pragma once

#include <filesystem>

#include "common/result.h"

namespace velloma::updater {

// Opens the file with the desktop's default handler for it, without a shell and without
// waiting. The error is the system's description.
Status open_installer(const std::filesystem::path& path);

}  // namespace velloma::updater
