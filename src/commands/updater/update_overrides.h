#pragma once

#include "commands/updater/installer_download.h"
#include "commands/updater/update_source.h"

namespace velloma::updater {

// Managed state that replaces the build's release source and the installer launch. Only
// tests register it; without it the commands use the build settings and the desktop's
// default handler.
struct UpdaterOverrides {
    UpdateSource source;
    InstallerOpener open_installer;
};

}  // namespace velloma::updater
