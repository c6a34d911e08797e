/*
 * Splits a path into components by the rules of one platform and derives the stem, the parent
 * folder and the proposed output path from them. parse_path finds where the body starts, after a
 * Windows drive or share, a root separator or a leading ".". It then records the byte range of
 * each component, dropping empty and "." ones, and on Windows it trims trailing dots and spaces
 * the way Windows names files. file_stem takes the last range and strips its last extension.
 * parent_folder cuts the path where that range begins, and proposed_output_path joins the two with
 * "{stem}-{suffix}.pdf". All results are cut from the caller's text, so they keep the path as
 * written.
 */
#include "commands/filesystem/output_path.h"

#include <fmt/format.h>

#include <vector>

namespace velloma {

namespace {

// Half-open byte range [begin, end) of one component; on Windows end can stop short of the next
// separator when trailing dots or spaces were trimmed.
struct Component {
    std::size_t begin;
    std::size_t end;
};

struct ParsedPath {
    std::size_t body_start = 0;         // after the drive or share, the root, or a leading "."
    std::vector<Component> components;  // without empty and "." components
};

bool is_separator(char c, PathFlavour flavour) {
    return c == '/' || (flavour == PathFlavour::windows && c == '\\');
}

bool is_ascii_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool is_bare_drive(std::string_view text) {
    return text.size() == 2 && is_ascii_letter(text[0]) && text[1] == ':';
}

// "C:" or "\\server\share" at the start of a Windows path.
std::size_t windows_prefix_length(std::string_view path) {
    // A drive letter counts two characters whether or not a separator follows, so both "C:x" and
    // "C:\x" start their body at index 2.
    if (path.size() >= 2 && is_ascii_letter(path[0]) && path[1] == ':') {
        return 2;
    }
    auto sep = [](char c) { return is_separator(c, PathFlavour::windows); };
    // Two leading separators start a share: the loop passes the server name and its separator,
    // then the share name, and stops on the separator after it. For "\\srv\docs\a.pdf" it returns
    // 10, the "\" before "a.pdf"; "\\srv" alone returns 5.
    if (path.size() >= 2 && sep(path[0]) && sep(path[1])) {
        std::size_t i = 2;
        for (int part = 0; part < 2; ++part) {
            while (i < path.size() && !sep(path[i])) {
                ++i;
            }
            if (part == 0 && i < path.size()) {
                ++i;
            }
        }
        return i;
    }
    return 0;
}

// How much of a component Windows keeps: the last one loses its trailing dots and spaces,
// one followed by a separator a single trailing dot ("in.pdf." names in.pdf).
std::size_t windows_name_length(std::string_view name, bool is_last) {
    // For "in.pdf. " find_last_not_of gives 5, so 6 characters ("in.pdf") are kept; a last
    // component of only dots and spaces keeps nothing and parse_path drops it.
    if (is_last) {
        const std::size_t kept = name.find_last_not_of(". ");
        return kept == std::string_view::npos ? 0 : kept + 1;
    }
    // Only one dot goes, so "a.." before a separator keeps "a.".
    return name.ends_with('.') ? name.size() - 1 : name.size();
}

ParsedPath parse_path(std::string_view path, PathFlavour flavour) {
    ParsedPath parsed;
    // A POSIX path has no prefix, so start stays 0 unless a leading "/" moves it.
    std::size_t start = flavour == PathFlavour::windows ? windows_prefix_length(path) : 0;
    const bool has_prefix = start > 0;
    bool has_root = false;
    if (start < path.size() && is_separator(path[start], flavour)) {
        ++start;
        has_root = true;
    }
    // A relative path keeps its leading "." as written.
    if (!has_prefix && !has_root && !path.empty() && path[0] == '.' &&
        (path.size() == 1 || is_separator(path[1], flavour))) {
        // body_start then points past the ".", so parent_folder never trims it: "./a.pdf" has the
        // parent "."; with start left at 0 the loop there would back over the "." too and answer
        // "".
        start = 1;
    }
    parsed.body_start = start;
    std::size_t i = start;
    // Each pass skips a run of separators and takes the run of other characters after it; trailing
    // separators give an empty name, which is skipped.
    while (i < path.size()) {
        while (i < path.size() && is_separator(path[i], flavour)) {
            ++i;
        }
        const std::size_t begin = i;
        while (i < path.size() && !is_separator(path[i], flavour)) {
            ++i;
        }
        const std::string_view name = path.substr(begin, i - begin);
        if (name.empty() || name == ".") {
            continue;
        }
        std::size_t end = i;
        // ".." is never trimmed, so file_stem can still recognise and reject it; a name trimmed to
        // nothing fails the check below and is not recorded.
        if (flavour == PathFlavour::windows && name != "..") {
            end = begin + windows_name_length(name, i == path.size());
        }
        if (end > begin) {
            parsed.components.push_back({begin, end});
        }
    }
    return parsed;
}

}  // namespace

Result<std::string> file_stem(std::string_view path, PathFlavour flavour) {
    const ParsedPath parsed = parse_path(path, flavour);
    if (parsed.components.empty()) {
        return fail(no_file_stem_text);
    }
    const Component last = parsed.components.back();
    std::string_view name = path.substr(last.begin, last.end - last.begin);
    if (name == "..") {
        return fail(no_file_stem_text);
    }
    // A dot at index 0 is not an extension: ".hidden" stays whole, while "a.tar.gz" gives "a.tar".
    const std::size_t dot = name.rfind('.');
    if (dot != std::string_view::npos && dot != 0) {
        name = name.substr(0, dot);
    }
    if (!is_valid_utf8(name)) {
        return fail(no_file_stem_text);
    }
    return std::string(name);
}

Result<std::string> parent_folder(std::string_view path, PathFlavour flavour) {
    const ParsedPath parsed = parse_path(path, flavour);
    if (parsed.components.empty()) {
        return fail(no_parent_text);
    }
    // The parent ends where the last component begins. For "C:\docs\a.pdf" end starts at 8 and
    // backs over the "\" to give "C:\docs". The loop never passes body_start, so "C:\a.pdf" keeps
    // its root and gives "C:\".
    std::size_t end = parsed.components.back().begin;
    // Separators and "." components before the last component belong to neither side.
    while (end > parsed.body_start) {
        if (is_separator(path[end - 1], flavour)) {
            --end;
        } else if (path[end - 1] == '.' &&
                   (end - 1 == parsed.body_start || is_separator(path[end - 2], flavour))) {
            // A "." counts only as a whole component, preceded by a separator or the body start;
            // the final dot of "a." ends a name and stops the loop.
            --end;
        } else {
            break;
        }
    }
    return std::string(path.substr(0, end));
}

std::string join_path(std::string_view parent, std::string_view name, PathFlavour flavour) {
    // An empty parent comes from a bare name, so the output stays a bare name too.
    if (parent.empty()) {
        return std::string(name);
    }
    // A bare drive takes the name directly: "C:in.pdf" has the parent "C:" and yields
    // "C:in-x.pdf", staying relative to that drive.
    if (is_separator(parent.back(), flavour) ||
        (flavour == PathFlavour::windows && is_bare_drive(parent))) {
        return fmt::format("{}{}", parent, name);
    }
    return fmt::format("{}{}{}", parent, flavour == PathFlavour::windows ? '\\' : '/', name);
}

Result<std::string> proposed_output_path(std::string_view input, std::string_view suffix,
                                         PathFlavour flavour) {
    auto stem = file_stem(input, flavour);
    if (!stem) {
        return stem;
    }
    auto parent = parent_folder(input, flavour);
    if (!parent) {
        return parent;
    }
    // For "/home/u/in.pdf" with suffix "small" on POSIX: stem "in", parent "/home/u", output
    // "/home/u/in-small.pdf".
    std::string output = join_path(*parent, fmt::format("{}-{}.pdf", *stem, suffix), flavour);
    // The suffix enters the result without the stem's check, so the whole output is validated
    // here.
    if (!is_valid_utf8(output)) {
        return fail(invalid_utf8_path_text);
    }
    return output;
}

}  // namespace velloma
