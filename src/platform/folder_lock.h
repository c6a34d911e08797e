#pragma once

#include <cstdint>
#include <filesystem>

namespace velloma::platform {

inline constexpr std::intptr_t no_folder_lock = -1;

// Takes a lock on a folder for this holder alone; the system lets go of it when the process
// ends, however it ends. The folder may still be filled, emptied, renamed and removed by the
// holder meanwhile. A link (or junction) in the folder's place is not followed and not locked.
// Answers no_folder_lock when another holder has it or the folder cannot be opened.
std::intptr_t lock_folder(const std::filesystem::path& folder);
void unlock_folder(std::intptr_t lock) noexcept;

}  // namespace velloma::platform
