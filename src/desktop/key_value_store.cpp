#include "desktop/key_value_store.h"

#include <fmt/format.h>

#include <fstream>
#include <iterator>
#include <system_error>

#include "desktop/json_text.h"

namespace velloma::desktop {

Status KeyValueStore::reload() {
    std::error_code ec;
    if (!std::filesystem::exists(file_, ec)) {
        entries_.clear();
        return {};
    }
    std::ifstream in(file_, std::ios::binary);
    if (!in)
        return fail(fmt::format("failed to read {}", file_.filename().string()));
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto parsed = json::parse(text);
    if (!parsed) {
        return fail(
            fmt::format("failed to read {}: {}", file_.filename().string(), parsed.error()));
    }
    if (parsed->kind != json::Kind::Object) {
        return fail(fmt::format("failed to read {}: not a JSON object", file_.filename().string()));
    }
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
    std::filesystem::create_directories(file_.parent_path(), ec);
    const std::filesystem::path sibling = file_.string() + ".tmp";
    {
        std::ofstream file(sibling, std::ios::binary | std::ios::trunc);
        file << out.text();
        file.flush();
        if (!file)
            return fail(fmt::format("failed to write {}", file_.filename().string()));
    }
    std::filesystem::rename(sibling, file_, ec);
    if (ec) {
        std::filesystem::remove(sibling, ec);
        return fail(fmt::format("failed to write {}", file_.filename().string()));
    }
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
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("/\\") == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

}  // namespace velloma::desktop
