#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace velloma::json {

enum class Kind { Null, Bool, Unsigned, Negative, Float, String, Array, Object };

struct Member;

// A parsed JSON value that keeps what a strict reader needs and a DOM usually drops: object
// members in document order, duplicate keys, and whether a number was written as an integer.
struct Value {
    Kind kind = Kind::Null;
    bool boolean = false;
    std::uint64_t unsigned_value = 0;  // Kind::Unsigned
    std::int64_t negative_value = 0;   // Kind::Negative (below zero)
    double float_value = 0;            // Kind::Float
    std::string text;                  // Kind::String
    std::vector<Value> items;          // Kind::Array
    std::vector<Member> members;       // Kind::Object, in document order, duplicates kept

    bool is_number() const {
        return kind == Kind::Unsigned || kind == Kind::Negative || kind == Kind::Float;
    }
    bool is_integer() const { return kind == Kind::Unsigned || kind == Kind::Negative; }
    // Any number as a double (integers converted).
    double number() const;
    // The first member with this key, or null.
    const Value* find(std::string_view key) const;

    static Value make_string(std::string s);
    static Value make_unsigned(std::uint64_t v);
    static Value make_bool(bool b);
};

struct Member {
    std::string key;
    Value value;
};

inline constexpr std::size_t default_max_depth = 128;

// Strict RFC 8259 parse of one value; white space around it is allowed, anything else after
// it is refused. Strings must be valid UTF-8; lone surrogate escapes are refused.
Result<Value> parse(std::string_view text, std::size_t max_depth = default_max_depth);

// How a found value is described in refusal messages: "null", "boolean `true`",
// "integer `5`", "floating point `150.0`", "string \"abc\"", "sequence", "map".
std::string describe(const Value& value);

// Refusal templates shared by every record reader.
std::string invalid_type(const Value& found, std::string_view expected);
std::string invalid_value(const Value& found, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);
std::string unknown_variant(std::string_view name, std::string_view expected);

}  // namespace velloma::json
