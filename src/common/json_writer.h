#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velloma::json {

// Compact JSON writer: no white space, keys in the order the caller writes them, `null` for a
// non-finite float. Texts escape the quote, the backslash and control characters only; bytes
// that are not UTF-8 are written as U+FFFD.
class Writer {
  public:
    Writer() { out_.reserve(128); }

    Writer& begin_object();
    Writer& end_object();
    Writer& begin_array();
    Writer& end_array();
    Writer& key(std::string_view name);

    Writer& string(std::string_view text);
    Writer& unsigned_number(std::uint64_t value);
    Writer& signed_number(std::int64_t value);
    Writer& double_number(double value);
    Writer& float_number(float value);
    Writer& boolean(bool value);
    Writer& null();
    // An already-written JSON value.
    Writer& raw(std::string_view json);

    const std::string& text() const& { return out_; }
    std::string text() && { return std::move(out_); }

  private:
    void before_value();

    std::string out_;
    std::vector<bool> first_;  // per open container: nothing written in it yet
    bool after_key_ = false;
};

void append_escaped_string(std::string& out, std::string_view text);
// A JSON string literal of the text.
std::string quote(std::string_view text);

}  // namespace velloma::json
