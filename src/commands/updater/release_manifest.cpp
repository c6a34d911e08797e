/*
 * Turns a JSON release manifest into a ReleaseManifest, accepting either an object or an array.
 * parse_release_manifest parses the body with json::parse and hands the value to
 * read_release_manifest, which sends objects to read_object and arrays to read_array and refuses
 * any other kind. Both readers route each field through read_field, which picks the target member
 * by its position in manifest_keys. So the key table, the array order and the index constants must
 * stay in step: version, date, files, changelog, sha256.
 */
#include "commands/updater/release_manifest.h"

#include <array>
#include <optional>

namespace velloma::updater {

namespace {

using json::Kind;
using json::Value;

// A key's index here is the position its value takes in the array form and the index read_field
// dispatches on; the first required_fields entries are the ones that must be present.
constexpr std::array<std::string_view, 5> manifest_keys = {"version", "date", "files", "changelog",
                                                           "sha256"};
constexpr std::size_t required_fields = 3;
constexpr std::size_t array_fields = 4;  // the digest map has no place in the array form
constexpr std::string_view manifest_expected = "struct ReleaseManifest";
constexpr std::string_view manifest_length_expected = "struct ReleaseManifest with 4 elements";

Result<std::string> read_text(const Value& v) {
    // Null and numbers are refused as well; only a JSON string yields text.
    if (v.kind != Kind::String)
        return fail(json::invalid_type(v, "a string"));
    return v.text;
}

// A key given twice keeps its last value.
Result<std::map<std::string, std::string>> read_text_map(const Value& v) {
    // An empty object gives an empty map; any member whose value is not a string fails the whole
    // map.
    if (v.kind != Kind::Object)
        return fail(json::invalid_type(v, "a map"));
    std::map<std::string, std::string> out;
    for (const json::Member& m : v.members) {
        auto text = read_text(m.value);
        if (!text)
            return fail(text.error());
        out[m.key] = std::move(*text);
    }
    return out;
}

constexpr std::size_t files_index = 2;
constexpr std::size_t sha256_index = 4;

// Indexes 2 and 4 read maps of texts; indexes 0, 1 and 3 read one text into the member at that
// slot of fields. A bad files value fails the manifest, while a bad sha256 value is swallowed
// here.
Status read_field(std::size_t index, const Value& v, ReleaseManifest& out) {
    if (index == files_index) {
        auto map = read_text_map(v);
        if (!map)
            return fail(map.error());
        out.files = std::move(*map);
        return {};
    }
    if (index == sha256_index) {
        auto map = read_text_map(v);
        out.sha256 = map ? std::move(*map) : std::map<std::string, std::string>{};
        return {};
    }
    auto text = read_text(v);
    if (!text)
        return fail(text.error());
    // Slot 2 is null because files returns above; only indexes 0 to 3 reach this line, since
    // sha256 (4) also returns above and arrays stop at four elements.
    std::string* fields[] = {&out.version, &out.date, nullptr, &out.changelog};
    *fields[index] = std::move(*text);
    return {};
}

Result<ReleaseManifest> read_object(const Value& object) {
    ReleaseManifest out;
    // Indexed like manifest_keys and all false at the start.
    std::array<bool, manifest_keys.size()> seen{};
    for (const json::Member& m : object.members) {
        std::optional<std::size_t> index;
        for (std::size_t i = 0; i < manifest_keys.size(); ++i) {
            if (manifest_keys[i] == m.key)
                index = i;
        }
        // Unknown keys find no index and are skipped without a check of their value.
        if (!index)
            continue;
        // emplace replaces whatever map the first sha256 gave, so a manifest with two digest maps
        // ends with an empty one even when both were valid.
        if (*index == sha256_index && seen[*index]) {
            out.sha256.emplace();  // two digest maps: neither can be trusted
            continue;
        }
        if (seen[*index])
            return fail(json::duplicate_field(manifest_keys[*index]));
        seen[*index] = true;
        if (auto st = read_field(*index, m.value, out); !st)
            return fail(st.error());
    }
    // Only version, date and files are required; changelog and sha256 keep their defaults, an
    // empty text and no map.
    for (std::size_t i = 0; i < required_fields; ++i) {
        if (!seen[i])
            return fail(json::missing_field(manifest_keys[i]));
    }
    return out;
}

Result<ReleaseManifest> read_array(const Value& array) {
    const std::size_t n = array.items.size();
    // Three or four elements pass: two fail with invalid length 2, expected struct ReleaseManifest
    // with 4 elements, and five fail with invalid length 5, expected fewer elements in array.
    if (n < required_fields)
        return fail(json::invalid_length(n, manifest_length_expected));
    if (n > array_fields)
        return fail(json::invalid_length(n, "fewer elements in array"));
    ReleaseManifest out;
    // Element i fills field i, so [v, d, files] leaves changelog empty and sha256 absent.
    for (std::size_t i = 0; i < n; ++i) {
        if (auto st = read_field(i, array.items[i], out); !st)
            return fail(st.error());
    }
    return out;
}

}  // namespace

Result<ReleaseManifest> read_release_manifest(const Value& value) {
    if (value.kind == Kind::Object)
        return read_object(value);
    if (value.kind == Kind::Array)
        return read_array(value);
    return fail(json::invalid_type(value, manifest_expected));
}

Result<ReleaseManifest> parse_release_manifest(std::string_view body) {
    auto value = json::parse(body);
    if (!value)
        return fail(value.error());
    return read_release_manifest(*value);
}

}  // namespace velloma::updater
