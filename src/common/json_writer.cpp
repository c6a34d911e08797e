/*
 * Builds compact JSON text by appending to one string. Each value method first calls before_value,
 * which writes the separating comma from a stack of per-container flags, or skips it right after a
 * key. begin_object and begin_array push a fresh flag that end_object and end_array pop, so calls
 * must nest in matching pairs and a key must come before each object value. Strings go through
 * append_escaped_string, which first repairs bytes that are not UTF-8 and then escapes the quote,
 * the backslash and control characters.
 */
#include "common/json_writer.h"

#include <cmath>

#include "common/number_format.h"
#include "common/utf8.h"

namespace velloma::json {

void append_escaped_string(std::string& out, std::string_view text) {
    // JSON text is Unicode: bytes that are not UTF-8 (a file name, say) cannot stand as they are.
    if (!is_valid_utf8(text)) {
        // The repaired text is valid UTF-8, so this call goes straight to escaping and recurses at
        // most once.
        append_escaped_string(out, to_valid_utf8(text));
        return;
    }
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 0xF];
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
}

std::string quote(std::string_view text) {
    std::string out;
    append_escaped_string(out, text);
    return out;
}

void Writer::before_value() {
    // A value right after a key belongs to that key and takes no comma; key() already placed any
    // comma when it was written.
    if (after_key_) {
        after_key_ = false;
        return;
    }
    // At top level the stack is empty, so nothing is written between values.
    if (!first_.empty()) {
        // The first entry of a container writes no comma and clears the flag, so each later entry
        // is preceded by one, as in [1,2,3].
        if (!first_.back())
            out_ += ',';
        first_.back() = false;
    }
}

Writer& Writer::begin_object() {
    before_value();
    out_ += '{';
    first_.push_back(true);
    return *this;
}

Writer& Writer::end_object() {
    // Closing writes no separator; the container was already counted as an entry of its parent
    // when it was opened.
    out_ += '}';
    first_.pop_back();
    return *this;
}

Writer& Writer::begin_array() {
    before_value();
    out_ += '[';
    first_.push_back(true);
    return *this;
}

Writer& Writer::end_array() {
    out_ += ']';
    first_.pop_back();
    return *this;
}

Writer& Writer::key(std::string_view name) {
    before_value();
    append_escaped_string(out_, name);
    out_ += ':';
    after_key_ = true;
    return *this;
}

Writer& Writer::string(std::string_view text) {
    before_value();
    append_escaped_string(out_, text);
    return *this;
}

Writer& Writer::unsigned_number(std::uint64_t value) {
    before_value();
    out_ += std::to_string(value);
    return *this;
}

Writer& Writer::signed_number(std::int64_t value) {
    before_value();
    out_ += std::to_string(value);
    return *this;
}

Writer& Writer::double_number(double value) {
    before_value();
    out_ += std::isfinite(value) ? format_json_double(value) : "null";
    return *this;
}

Writer& Writer::float_number(float value) {
    before_value();
    // A float is formatted with its own shortest digits, so 0.1f writes 0.1 rather than the digits
    // of its widening to double.
    out_ += std::isfinite(value) ? format_json_float(value) : "null";
    return *this;
}

Writer& Writer::boolean(bool value) {
    before_value();
    out_ += value ? "true" : "false";
    return *this;
}

Writer& Writer::null() {
    before_value();
    out_ += "null";
    return *this;
}

Writer& Writer::raw(std::string_view json) {
    // The text is appended unchecked, but it still takes the comma or key position of one value.
    before_value();
    out_ += json;
    return *this;
}

}  // namespace velloma::json
