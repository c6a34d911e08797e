#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_value.h"
#include "common/result.h"

namespace velloma::desktop {

// One JSON object kept in a file. Saving writes a sibling file and renames it into place,
// so a failed save never leaves a truncated file.
class KeyValueStore {
  public:
    explicit KeyValueStore(std::filesystem::path file) : file_(std::move(file)) {}

    // A missing file is an empty store; a file that is not a JSON object is an error and
    // stays untouched.
    Status reload();
    Status save() const;

    const json::Value* get(std::string_view key) const;
    void set(std::string key, json::Value value);
    bool remove(std::string_view key);
    void clear() { entries_.clear(); }
    const std::vector<json::Member>& entries() const { return entries_; }
    const std::filesystem::path& file() const { return file_; }

  private:
    std::filesystem::path file_;
    std::vector<json::Member> entries_;
};

// A store file name the page may use: a plain name, no folders, no "." or "..".
bool is_plain_store_name(std::string_view name);

}  // namespace velloma::desktop
