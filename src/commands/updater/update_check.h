#pragma once

#include <string>
#include <string_view>

#include "commands/updater/update_records.h"
#include "commands/updater/update_source.h"
#include "common/result.h"

namespace velloma::updater {

// Never an error: a manifest that cannot be fetched or read answers "nothing new", so the
// interface treats it like a check that found no update.
UpdateInfo check_for_updates(const UpdateSource& source, std::string_view native_arch);

// The native build's address, or the manifest's error text unchanged, or
// "No {} build available".
Result<std::string> get_native_download_url(const UpdateSource& source, bool arm64);

}  // namespace velloma::updater
