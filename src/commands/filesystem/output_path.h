#pragma once

#include <string>
#include <string_view>

#include "common/result.h"
#include "common/utf8.h"

namespace velloma {

// Path rules of the two platforms: Windows separates with "\" and "/", knows drive letters
// and UNC shares, and names a file without the trailing dots and spaces of the path's last
// component (a component followed by a separator loses one trailing dot); POSIX separates
// with "/" only, a backslash being an ordinary character of a file name.
enum class PathFlavour { windows, posix };

#ifdef _WIN32
inline constexpr PathFlavour native_path_flavour = PathFlavour::windows;
#else
inline constexpr PathFlavour native_path_flavour = PathFlavour::posix;
#endif

inline constexpr const char* no_file_stem_text = "Could not extract file stem from input path";
inline constexpr const char* no_parent_text = "Could not determine parent directory";
inline constexpr const char* invalid_utf8_path_text = "Output path contains invalid UTF-8";

// The last component without its last extension (".hidden" keeps its name), or none when
// the path ends in a root, a drive or "..", or is empty. Trailing separators and "."
// components do not count.
Result<std::string> file_stem(std::string_view path, PathFlavour flavour);

// The path without its last component, as written ("" for a bare name).
Result<std::string> parent_folder(std::string_view path, PathFlavour flavour);

// `parent` joined with `name`: the name alone when the parent is empty, directly after a
// parent ending in a separator (or a bare drive), else with one separator between.
std::string join_path(std::string_view parent, std::string_view name, PathFlavour flavour);

// The proposed output beside the input: "{parent}{sep}{stem}-{suffix}.pdf".
Result<std::string> proposed_output_path(std::string_view input, std::string_view suffix,
                                         PathFlavour flavour);

}  // namespace velloma
