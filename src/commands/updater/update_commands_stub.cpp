// Stand-in until the update commands are built: every body answers a plain error.
#include <stdexcept>

#include "commands/updater/update_commands.h"

namespace velloma {

namespace {
constexpr const char* not_built_text = "Update commands are not available in this build";
}

void check_for_updates_command(CommandCall call) {
    answer(call, fail(not_built_text));
}

void get_native_download_url_command(CommandCall call) {
    answer(call, fail(not_built_text));
}

void download_update_command(CommandCall call) {
    answer(call, fail(not_built_text));
}

// The dispatcher answers an escaping exception as the call's error text.
std::string check_arch_mismatch_json() {
    throw std::runtime_error(not_built_text);
}

}  // namespace velloma
