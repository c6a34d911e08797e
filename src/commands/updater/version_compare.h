#pragma once

#include <compare>
#include <cstdint>
#include <string_view>

namespace velloma::updater {

struct VersionTriple {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    auto operator<=>(const VersionTriple&) const = default;
};

// The first three pieces between dots that are decimal numbers ("+" allowed in front) fitting
// in 64 bits; other pieces take no place, missing numbers count as 0. So "1.3.0-rc.1" reads
// as 1.3.1 and "v1.4.0" as 4.0.0.
VersionTriple read_version(std::string_view text);

bool version_less_than(std::string_view a, std::string_view b);

}  // namespace velloma::updater
