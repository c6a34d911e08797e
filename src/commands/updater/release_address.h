#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace velloma::updater {

// Accepts an https address on the release base's host (compared without case) and port whose
// path, after "." and ".." are resolved, lies below the base's path. Refuses user info and
// encoded dots, slashes and backslashes, which a server may decode after our check. The
// error is the reason, without a prefix.
Status check_release_address(std::string_view url, std::string_view release_base_url);

// Whether both addresses name the same server: host (compared without case) and port. False
// when either cannot be read.
bool on_same_server(std::string_view url, std::string_view other_url);

// A path below the release base as the URL standard writes it: bytes of its path
// percent-encode set (controls, space, non-ASCII and " # < > ? ^ ` { }) become %XX, everything
// else, "/" and existing escapes included, stays as it is.
std::string percent_encode_path(std::string_view path);

// The last segment of the address's parsed path with its percent escapes decoded, as people
// read the name; the query and fragment take no part. Checked by check_installer_file_name
// before use.
Result<std::string> installer_file_name(std::string_view url);

// A plain file name: not empty, not "." or "..", no control character and none of the
// characters Windows forbids (which include both path separators and the drive colon).
Status check_installer_file_name(std::string_view name);

}  // namespace velloma::updater
