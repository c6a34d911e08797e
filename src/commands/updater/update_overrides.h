#pragma once

#include <functional>
#include <string>

#include "commands/updater/installer_download.h"
#include "commands/updater/update_source.h"

namespace velloma::updater {

// Managed state that replaces the build's release source, the installer launch and the
// machine's architecture. Only tests register it; without it the commands use the build
// settings, the desktop's default handler and the machine's own answer.
struct UpdaterOverrides {
    UpdateSource source;
    InstallerOpener open_installer;
    std::function<std::string()> native_arch;
};

}  // namespace velloma::updater
