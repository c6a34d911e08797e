#pragma once

#include <string>
#include <vector>

namespace velloma::desktop {

// Paths reach the page as JSON text, so a path whose bytes are not UTF-8 cannot be handed over
// (nor opened again from the page). Such paths are held back and named, lossily, instead.
struct HandedPaths {
    std::vector<std::string> paths;             // valid UTF-8, in their order
    std::vector<std::string> unreadable_names;  // file names of the others, invalid bytes replaced
};

HandedPaths split_unrepresentable(std::vector<std::string> paths);

// The "unreadable-paths" event that names what was held back.
inline constexpr const char* unreadable_paths_event = "unreadable-paths";
std::string unreadable_paths_payload(const std::vector<std::string>& names);

}  // namespace velloma::desktop
