#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/json_value.h"
#include "common/result.h"

namespace velloma::updater {

struct ReleaseManifest {
    std::string version;
    std::string date;
    std::map<std::string, std::string> files;  // platform key -> installer file name
    std::string changelog;                     // "" when absent
    // Platform key -> hex digest; absent when the manifest has no `sha256` key. A `sha256`
    // that is not one map of texts reads as a map without entries, so that it hides no update
    // while every download from it is refused for want of a digest.
    std::optional<std::map<std::string, std::string>> sha256;
};

// Strict reader: duplicate fields, missing required fields, and values of another type (null
// included) are refused, except for `sha256` (see above); unknown keys are skipped. Also takes
// the array form [version, date, files, changelog?].
Result<ReleaseManifest> read_release_manifest(const json::Value& value);

// The whole body: one value, white space around it only.
Result<ReleaseManifest> parse_release_manifest(std::string_view body);

}  // namespace velloma::updater
