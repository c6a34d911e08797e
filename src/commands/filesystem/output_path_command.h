#pragma once

#include "commands/command_call.h"

namespace velloma {

// Answers the proposed output path for `inputPath` and `suffix`, by this platform's rules.
void get_output_path_command(CommandCall call);

}  // namespace velloma
