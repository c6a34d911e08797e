#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace velloma::platform {

inline constexpr const char* no_temp_folder_text = "the system gives no temporary folder";

// The user's temporary folder. POSIX: $TMPDIR when set and non-empty, else /tmp. Windows: the
// one the system gives (GetTempPathW: %TMP%, else %TEMP%, else the user's profile folder);
// when it gives none (such as for a %TMP% longer than it allows), the error is
// no_temp_folder_text, ": " and the system's description, and nothing falls back to the
// current folder.
Result<std::filesystem::path> temp_root();

// A folder of ours (for example "velloma-ocr"), created mode 0700 when missing, inside a
// folder of this user alone: $XDG_RUNTIME_DIR when set, else "velloma-<uid>" under the
// temporary folder, else (that name taken by another user) a folder of random name there, made
// once and found again.
// Each is used only when it is a real folder (not a link) owned by this user and not writable
// by others. On Windows the folder goes straight into the user's temporary folder, which only
// that user may use, and is used when it is a real folder (not a link or junction). The error
// is the system's description of what failed.
Result<std::filesystem::path> private_temp_folder(std::string_view name);

}  // namespace velloma::platform
