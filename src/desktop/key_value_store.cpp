/*
 * Keeps one JSON object in memory as an ordered member list and syncs it with its file. reload()
 * replaces the entries from disk and save() writes them back through a file replace. get, set and
 * remove scan the list in order, comparing each key.
 */
#include "desktop/key_value_store.h"

#include <fmt/format.h>

#include <system_error>

#include "desktop/json_text.h"
#include "platform/atomic_file.h"
#include "platform/file_metadata.h"
#include "platform/utf8_path.h"

namespace velloma::desktop {

Status KeyValueStore::reload() {
    std::error_code ec;
    // An error from exists() is also treated as a missing file and clears the store.
    if (!std::filesystem::exists(file_, ec)) {
        entries_.clear();
        return {};
    }
    auto bytes = platform::read_whole_file(platform::utf8_from_path(file_));
    if (!bytes)
        return fail(fmt::format("failed to read {}", platform::utf8_from_path(file_.filename())));
    auto parsed = json::parse(std::string_view(bytes->data(), bytes->size()));
    if (!parsed) {
        return fail(fmt::format("failed to read {}: {}", platform::utf8_from_path(file_.filename()),
                                parsed.error()));
    }
    if (parsed->kind != json::Kind::Object) {
        return fail(fmt::format("failed to read {}: not a JSON object",
                                platform::utf8_from_path(file_.filename())));
    }
    // Entries are cleared only after the file has parsed as an object, so a bad file leaves the
    // in-memory entries as they were.
    entries_.clear();
    for (json::Member& member : parsed->members)
        set(std::move(member.key), std::move(member.value));
    return {};
}

Status KeyValueStore::save() const {
    json::Writer out;
    out.begin_object();
    for (const json::Member& member : entries_) {
        out.key(member.key);
        write_value(out, member.value);
    }
    out.end_object();

    std::error_code ec;
    // The error from creating the folder is ignored, so only the replace decides the result.
    std::filesystem::create_directories(file_.parent_path(), ec);
    if (!platform::replace_file(platform::utf8_from_path(file_), out.text()))
        return fail(fmt::format("failed to write {}", platform::utf8_from_path(file_.filename())));
    return {};
}

const json::Value* KeyValueStore::get(std::string_view key) const {
    for (const json::Member& member : entries_) {
        if (member.key == key)
            return &member.value;
    }
    return nullptr;
}

void KeyValueStore::set(std::string key, json::Value value) {
    for (json::Member& member : entries_) {
        if (member.key == key) {
            member.value = std::move(value);
            return;
        }
    }
    entries_.push_back(json::Member{std::move(key), std::move(value)});
}

bool KeyValueStore::remove(std::string_view key) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->key == key) {
            entries_.erase(it);
            return true;
        }
    }
    return false;
}

bool is_plain_store_name(std::string_view name) {
    // Refuses "", ".", "..", names containing '/' or '\\', and embedded NULs, so the name stays a
    // single path component.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("/\\") == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

}  // namespace velloma::desktop
