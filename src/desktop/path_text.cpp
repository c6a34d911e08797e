/*
 * Separates paths that are valid UTF-8 from those that are not, keeping readable file names for
 * the second kind, and writes the payload that lists those names as {"names": [...]}.
 */
#include "desktop/path_text.h"

#include "common/json_writer.h"
#include "common/utf8.h"

namespace velloma::desktop {

HandedPaths split_unrepresentable(std::vector<std::string> paths) {
    HandedPaths handed;
    for (std::string& path : paths) {
        if (is_valid_utf8(path)) {
            handed.paths.push_back(std::move(path));
            continue;
        }
        // The name is the text after the last slash. With no slash, or a trailing one as in
        // "/data/dir/", the whole path is used.
        const std::size_t slash = path.find_last_of('/');
        const std::string_view name = slash == std::string::npos || slash + 1 == path.size()
                                          ? std::string_view(path)
                                          : std::string_view(path).substr(slash + 1);
        handed.unreadable_names.push_back(to_valid_utf8(name));
    }
    return handed;
}

std::string unreadable_paths_payload(const std::vector<std::string>& names) {
    json::Writer out;
    out.begin_object().key("names").begin_array();
    for (const std::string& name : names)
        out.string(name);
    out.end_array();
    return std::move(out.end_object()).text();
}

}  // namespace velloma::desktop
