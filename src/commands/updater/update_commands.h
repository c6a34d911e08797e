#pragma once

#include <string>
#include <string_view>

#include "commands/command_call.h"
#include "platform/native_arch.h"

namespace velloma {

// The architecture this program is built for, as `get_arch` and ArchMismatch report it.
inline constexpr std::string_view compiled_arch = platform::compiled_arch;

// Task bodies started by the dispatcher; each answers its call exactly once.
void check_for_updates_command(CommandCall call);
void get_native_download_url_command(CommandCall call);
void download_update_command(CommandCall call);

// The ArchMismatch record as JSON, computed on the calling thread (the event loop), so it
// must stay quick.
std::string check_arch_mismatch_json();

}  // namespace velloma
