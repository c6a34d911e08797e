#pragma once

#include <filesystem>
#include <string>

#include "commands/command_call.h"
#include "common/result.h"

namespace velloma {

inline constexpr const char* third_party_licenses_file = "THIRD_PARTY_LICENSES.md";

// The whole file as UTF-8 text, read anew each time; "Could not read {path}: {why}".
Result<std::string> read_text_file(const std::filesystem::path& path);

// Answers the licence notices installed with the program as a JSON string.
void read_third_party_licenses_command(CommandCall call);

}  // namespace velloma
