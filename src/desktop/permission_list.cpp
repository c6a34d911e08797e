/*
 * Checks plug-in commands against granted "<plugin>|<command>" keys and matches scope patterns
 * with a recursive glob. A command passes only when it comes from a local page and its key was
 * granted. Path checks test the deny patterns before the allow patterns, so a deny always wins and
 * an empty allow list admits nothing.
 */
#include "desktop/permission_list.h"

#include <fmt/format.h>

namespace velloma::desktop {

std::string acl_refusal_text(std::string_view command) {
    return fmt::format("Command {} not allowed by ACL", command);
}

// A command granted more than once becomes a single key in the set.
PermissionList::PermissionList(std::vector<Grant> grants, std::vector<std::string> named_scopes)
    : named_scopes_(std::move(named_scopes)) {
    for (const Grant& grant : grants) {
        for (std::string_view command : grant.commands) {
            allowed_.insert(fmt::format("{}|{}", grant.plugin, command));
        }
    }
}

Status PermissionList::check(std::string_view plugin, std::string_view command,
                             bool local_page) const {
    const std::string key = fmt::format("{}|{}", plugin, command);
    if (local_page && allowed_.contains(key))
        return {};
    return fail(acl_refusal_text(fmt::format("plugin:{}", key)));
}

namespace {

// A backtracking matcher: each star tries every split of the remaining text, so the work grows
// with the number of stars.
bool match_from(std::string_view p, std::string_view t, bool star_crosses_slash) {
    while (!p.empty()) {
        // "**" spans slashes whatever the flag says.
        if (p.starts_with("**")) {
            p.remove_prefix(2);
            if (p.starts_with("/")) {
                // "**/" also matches nothing at all.
                if (match_from(p.substr(1), t, star_crosses_slash))
                    return true;
            }
            for (std::size_t i = 0; i <= t.size(); ++i) {
                if (match_from(p, t.substr(i), star_crosses_slash))
                    return true;
            }
            return false;
        }
        if (p.front() == '*') {
            p.remove_prefix(1);
            for (std::size_t i = 0; i <= t.size(); ++i) {
                if (match_from(p, t.substr(i), star_crosses_slash))
                    return true;
                if (i < t.size() && t[i] == '/' && !star_crosses_slash)
                    return false;
            }
            return false;
        }
        if (t.empty() || (p.front() != '?' && p.front() != t.front()))
            return false;
        if (p.front() == '?' && t.front() == '/' && !star_crosses_slash)
            return false;
        p.remove_prefix(1);
        t.remove_prefix(1);
    }
    // Once the pattern is used up, the match holds only if the text is used up too.
    return t.empty();
}

}  // namespace

bool glob_matches(std::string_view pattern, std::string_view text, bool star_crosses_slash) {
    return match_from(pattern, text, star_crosses_slash);
}

bool url_in_scope(const std::vector<std::string>& patterns, std::string_view url) {
    for (const std::string& pattern : patterns) {
        if (glob_matches(pattern, url, true))
            return true;
    }
    return false;
}

bool path_in_scope(const std::vector<std::string>& allow, const std::vector<std::string>& deny,
                   std::string_view path) {
    for (const std::string& pattern : deny) {
        if (glob_matches(pattern, path, false))
            return false;
    }
    for (const std::string& pattern : allow) {
        if (glob_matches(pattern, path, false))
            return true;
    }
    return false;
}

}  // namespace velloma::desktop
