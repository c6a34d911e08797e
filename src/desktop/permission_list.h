#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace velloma::desktop {

// "Command {} not allowed by ACL", with the full "plugin:<name>|<command>" name.
std::string acl_refusal_text(std::string_view command);

// The plug-in commands a window's local pages may call, plus the scopes that narrow them.
// Program commands are not listed: they pass to the command handler.
class PermissionList {
  public:
    struct Grant {
        std::string_view plugin;
        std::vector<std::string_view> commands;
    };

    PermissionList() = default;
    PermissionList(std::vector<Grant> grants, std::vector<std::string> named_scopes);

    // local_page: the call comes from a page the application serves itself.
    Status check(std::string_view plugin, std::string_view command, bool local_page) const;
    std::size_t command_count() const { return allowed_.size(); }
    const std::vector<std::string>& named_scopes() const { return named_scopes_; }

  private:
    std::set<std::string, std::less<>> allowed_;  // "<plugin>|<command>"
    std::vector<std::string> named_scopes_;
};

// Patterns of a scope: "**" matches anything, "*" anything but "/" in path patterns and
// anything at all in address patterns.
bool glob_matches(std::string_view pattern, std::string_view text, bool star_crosses_slash);

struct Scopes {
    std::vector<std::string> opener_urls;   // open_url
    std::vector<std::string> opener_paths;  // open_path
    std::vector<std::string> fs_allow;      // empty: the file-system plug-in reaches no path
    std::vector<std::string> fs_deny;
};

bool url_in_scope(const std::vector<std::string>& patterns, std::string_view url);
bool path_in_scope(const std::vector<std::string>& allow, const std::vector<std::string>& deny,
                   std::string_view path);

}  // namespace velloma::desktop
