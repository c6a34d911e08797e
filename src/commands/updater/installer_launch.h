#pragma once

#include <filesystem>

#include "common/result.h"

namespace velloma::updater {

// Opens the file with the system's default action for it (GIO's default handler on Linux, the
// shell's on Windows), without a command interpreter and without waiting. The error is the
// system's description.
Status open_installer(const std::filesystem::path& path);

}  // namespace velloma::updater
