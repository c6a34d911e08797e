/*
 * Reads version texts into numeric triples and orders them, so the updater can tell whether the
 * manifest's version is newer. read_piece accepts one dot-separated piece only when it is all
 * decimal digits, read_version keeps the first three such pieces, and version_less_than compares
 * the triples major first through VersionTriple's defaulted ordering.
 */
#include "commands/updater/version_compare.h"

#include <array>
#include <limits>
#include <optional>

namespace velloma::updater {

namespace {

// Digits only, after at most one "+"; strtoull would also take blanks and a "-".
std::optional<std::uint64_t> read_piece(std::string_view piece) {
    if (piece.starts_with('+'))
        piece.remove_prefix(1);
    // A bare "+" or an empty piece, as in "1..2", is refused.
    if (piece.empty())
        return std::nullopt;
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    for (char c : piece) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Checked before multiplying: with value 1844674407370955161 and digit 6, (max - 6) / 10
        // is 1844674407370955160, so the piece is refused; with digit 5 it reaches max exactly.
        if (value > (max - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace

VersionTriple read_version(std::string_view text) {
    std::array<std::uint64_t, 3> numbers{};
    std::size_t kept = 0;
    while (kept < numbers.size()) {
        const std::size_t dot = text.find('.');
        if (auto n = read_piece(text.substr(0, dot)))
            numbers[kept++] = *n;
        // A refused piece still moves the text on, so it takes no slot; an empty text gives 0.0.0.
        if (dot == std::string_view::npos)
            break;
        text.remove_prefix(dot + 1);
    }
    return {numbers[0], numbers[1], numbers[2]};
}

bool version_less_than(std::string_view a, std::string_view b) {
    return read_version(a) < read_version(b);
}

}  // namespace velloma::updater
