/*
 * Parses JSON text into a tree of Value nodes and formats the error texts that readers of such
 * trees report. parse runs a one-use Parser over the whole text: parse_value dispatches on the
 * first character to literals, strings, numbers, arrays and objects, counting only array and
 * object nesting against max_depth, and every failure names its line and column. Integers become
 * Unsigned or Negative when they fit 64 bits and Float otherwise. Object members keep their order
 * and their duplicates, so readers can refuse repeated keys themselves. describe and the helpers
 * after it turn a value or a name into the error text a reader returns.
 */
#include "common/json_value.h"

#include <fmt/format.h>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "common/number_format.h"
#include "common/utf8.h"

namespace velloma::json {

// Integers beyond 2^53 in magnitude round to the nearest double; non-numeric kinds give 0, which
// cannot be told from a numeric zero here.
double Value::number() const {
    switch (kind) {
        case Kind::Unsigned:
            return static_cast<double>(unsigned_value);
        case Kind::Negative:
            return static_cast<double>(negative_value);
        case Kind::Float:
            return float_value;
        default:
            return 0;
    }
}

// Linear scan returning the first member with the key, so later duplicates are never found; null
// when the key is absent.
const Value* Value::find(std::string_view key) const {
    for (const Member& m : members) {
        if (m.key == key)
            return &m.value;
    }
    return nullptr;
}

Value Value::make_string(std::string s) {
    Value v;
    v.kind = Kind::String;
    v.text = std::move(s);
    return v;
}

Value Value::make_unsigned(std::uint64_t n) {
    Value v;
    v.kind = Kind::Unsigned;
    v.unsigned_value = n;
    return v;
}

Value Value::make_bool(bool b) {
    Value v;
    v.kind = Kind::Bool;
    v.boolean = b;
    return v;
}

namespace {

// Whether a number of the JSON grammar that is not zero has a magnitude below 1, judged from
// the position of its first significant digit and its exponent, so that a value out of a
// double's range is known to underflow rather than overflow.
bool below_one(std::string_view number) {
    // The sign plays no part in the magnitude.
    if (number.starts_with('-'))
        number.remove_prefix(1);
    const std::size_t e = number.find_first_of("eE");
    std::int64_t exponent = 0;
    if (e != std::string_view::npos) {
        std::string_view digits = number.substr(e + 1);
        const bool minus = digits.starts_with('-');
        if (minus || digits.starts_with('+'))
            digits.remove_prefix(1);
        // Saturated: a larger exponent says nothing more about the range.
        for (char c : digits)
            exponent = std::min<std::int64_t>(exponent * 10 + (c - '0'), 1'000'000'000);
        if (minus)
            exponent = -exponent;
        number = number.substr(0, e);
    }
    const std::size_t dot = number.find('.');
    const std::string_view whole = number.substr(0, dot);
    const std::string_view fraction =
        dot == std::string_view::npos ? std::string_view() : number.substr(dot + 1);
    std::int64_t order = 0;  // decimal exponent of the first significant digit
    if (const std::size_t first = whole.find_first_not_of('0'); first != std::string_view::npos) {
        // e.g. whole 00123 has first 2 and size 5, so order is 5 - 2 - 1 = 2, as 123 is 1.23e2.
        order = static_cast<std::int64_t>(whole.size() - first) - 1;
    } else {
        // A whole part of zeros only: the fraction's first nonzero digit sets the order, e.g.
        // 0.00012 gives index 3 and order -4, as it is 1.2e-4.
        order = -static_cast<std::int64_t>(fraction.find_first_not_of('0')) - 1;
    }
    // e.g. 1e-400 gives -400 + 0 < 0 and underflows, while 0.00012e5 gives 5 - 4 = 1, as it is 12.
    return exponent + order < 0;
}

class Parser {
  public:
    // text is not owned and must outlive run; pos_ is never reset, so each Parser reads once.
    Parser(std::string_view text, std::size_t max_depth) : s_(text), max_depth_(max_depth) {}

    // Exactly one value with only white space around it; anything after it fails as trailing
    // characters.
    Result<Value> run() {
        skip_ws();
        Value v;
        if (auto st = parse_value(v, 0); !st)
            return fail(st.error());
        skip_ws();
        if (pos_ != s_.size())
            return error("trailing characters");
        return v;
    }

  private:
    std::string_view s_;
    std::size_t pos_ = 0;
    std::size_t max_depth_;

    std::unexpected<std::string> error(std::string_view what) const {
        std::size_t line = 1, column = 1;
        for (std::size_t i = 0; i < pos_ && i < s_.size(); ++i) {
            if (s_[i] == '\n') {
                ++line;
                column = 1;
            } else {
                ++column;
            }
        }
        return fail(fmt::format("{} at line {} column {}", what, line, column));
    }

    bool at_end() const { return pos_ >= s_.size(); }
    // Reads s_[pos_] unchecked, so every call follows an at_end check.
    char peek() const { return s_[pos_]; }

    // Only the four JSON white-space characters; a form feed, for one, stops the skip and then
    // fails as an unexpected character.
    void skip_ws() {
        while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r'))
            ++pos_;
    }

    // substr clamps at the end, so a word cut short by the end of the text fails the comparison
    // and pos_ stays put.
    bool literal(std::string_view word) {
        if (s_.substr(pos_, word.size()) != word)
            return false;
        pos_ += word.size();
        return true;
    }

    // depth counts open arrays and objects only; each container checks its own depth before
    // reading, so with max_depth 1, [[]] fails on the inner bracket.
    Status parse_value(Value& out, std::size_t depth) {
        if (at_end())
            return error("EOF while parsing a value");
        switch (peek()) {
            case 'n':
                if (!literal("null"))
                    return error("expected value");
                out.kind = Kind::Null;
                return {};
            case 't':
                if (!literal("true"))
                    return error("expected value");
                out = Value::make_bool(true);
                return {};
            case 'f':
                if (!literal("false"))
                    return error("expected value");
                out = Value::make_bool(false);
                return {};
            case '"':
                // The text is appended to out.text, which starts empty in each fresh Value.
                out.kind = Kind::String;
                return parse_string(out.text);
            case '[':
                return parse_array(out, depth + 1);
            case '{':
                return parse_object(out, depth + 1);
            default:
                if (peek() == '-' || (peek() >= '0' && peek() <= '9'))
                    return parse_number(out);
                return error("expected value");
        }
    }

    Status parse_array(Value& out, std::size_t depth) {
        if (depth > max_depth_)
            return error("recursion limit exceeded");
        out.kind = Kind::Array;
        ++pos_;
        skip_ws();
        if (!at_end() && peek() == ']') {
            ++pos_;
            return {};
        }
        while (true) {
            // A comma always needs a value after it, so [1,] fails with expected value on the
            // closing bracket.
            skip_ws();
            Value item;
            if (auto st = parse_value(item, depth); !st)
                return st;
            out.items.push_back(std::move(item));
            skip_ws();
            if (at_end())
                return error("EOF while parsing a list");
            if (peek() == ',') {
                ++pos_;
                continue;
            }
            if (peek() == ']') {
                ++pos_;
                return {};
            }
            return error("expected `,` or `]`");
        }
    }

    // Members are appended in text order, duplicates included.
    Status parse_object(Value& out, std::size_t depth) {
        if (depth > max_depth_)
            return error("recursion limit exceeded");
        out.kind = Kind::Object;
        ++pos_;
        skip_ws();
        if (!at_end() && peek() == '}') {
            ++pos_;
            return {};
        }
        while (true) {
            skip_ws();
            if (at_end())
                return error("EOF while parsing an object");
            if (peek() != '"')
                return error("key must be a string");
            Member m;
            // Keys follow the same string rules as values, escapes included.
            if (auto st = parse_string(m.key); !st)
                return st;
            skip_ws();
            if (at_end() || peek() != ':')
                return error("expected `:`");
            ++pos_;
            skip_ws();
            if (auto st = parse_value(m.value, depth); !st)
                return st;
            out.members.push_back(std::move(m));
            skip_ws();
            if (at_end())
                return error("EOF while parsing an object");
            if (peek() == ',') {
                ++pos_;
                continue;
            }
            if (peek() == '}') {
                ++pos_;
                return {};
            }
            return error("expected `,` or `}`");
        }
    }

    // Encodes one code point of at most 0x10FFFF as UTF-8, e.g. 0xE9 becomes 0xC3 0xA9.
    static void append_utf8(std::string& out, std::uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    // Exactly four hex digits of either case; pos_ moves past each digit read, and false comes
    // back when fewer than four remain or a non-hex character is met.
    bool read_hex4(std::uint32_t& out) {
        if (pos_ + 4 > s_.size())
            return false;
        out = 0;
        for (int i = 0; i < 4; ++i) {
            char c = s_[pos_++];
            out <<= 4;
            if (c >= '0' && c <= '9')
                out |= static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f')
                out |= static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                out |= static_cast<std::uint32_t>(c - 'A' + 10);
            else
                return false;
        }
        return true;
    }

    // Called on the opening quote; appends the decoded text to out and leaves pos_ after the
    // closing quote.
    Status parse_string(std::string& out) {
        ++pos_;  // opening quote
        while (true) {
            if (at_end())
                return error("EOF while parsing a string");
            unsigned char c = static_cast<unsigned char>(peek());
            if (c == '"') {
                ++pos_;
                return {};
            }
            // Raw control bytes must be escaped; DEL (0x7F) and higher bytes pass.
            if (c < 0x20)
                return error("control character (\\u0000-\\u001F) found while parsing a string");
            if (c == '\\') {
                ++pos_;
                if (at_end())
                    return error("EOF while parsing a string");
                char e = s_[pos_++];
                switch (e) {
                    case '"':
                        out += '"';
                        break;
                    case '\\':
                        out += '\\';
                        break;
                    case '/':
                        out += '/';
                        break;
                    case 'b':
                        out += '\b';
                        break;
                    case 'f':
                        out += '\f';
                        break;
                    case 'n':
                        out += '\n';
                        break;
                    case 'r':
                        out += '\r';
                        break;
                    case 't':
                        out += '\t';
                        break;
                    case 'u': {
                        std::uint32_t cp = 0;
                        if (!read_hex4(cp))
                            return error("invalid escape");
                        if (cp >= 0xDC00 && cp <= 0xDFFF)
                            return error("lone leading surrogate in hex escape");
                        if (cp >= 0xD800 && cp <= 0xDBFF) {
                            std::uint32_t low = 0;
                            if (pos_ + 2 > s_.size() || s_[pos_] != '\\' || s_[pos_ + 1] != 'u')
                                return error("unexpected end of hex escape");
                            pos_ += 2;
                            if (!read_hex4(low))
                                return error("invalid escape");
                            if (low < 0xDC00 || low > 0xDFFF)
                                return error("lone leading surrogate in hex escape");
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                        }
                        append_utf8(out, cp);
                        break;
                    }
                    default:
                        return error("invalid escape");
                }
                continue;
            }
            if (c < 0x80) {
                out += static_cast<char>(c);
                ++pos_;
                continue;
            }
            // Bytes from 0x80 start a multibyte sequence, copied as they are once
            // utf8_sequence_length measures it; a length of 0 refuses it.
            std::size_t n = utf8_sequence_length(s_.substr(pos_));
            if (n == 0)
                return error("invalid unicode code point");
            out.append(s_.substr(pos_, n));
            pos_ += n;
        }
    }

    // The grammar is checked first: an optional minus, no further digits after a leading 0 (01
    // fails), and at least one digit after the point and after the exponent mark.
    Status parse_number(Value& out) {
        std::size_t start = pos_;
        bool negative = false;
        if (peek() == '-') {
            negative = true;
            ++pos_;
        }
        if (at_end() || !(peek() >= '0' && peek() <= '9'))
            return error("invalid number");
        if (peek() == '0') {
            ++pos_;
            if (!at_end() && peek() >= '0' && peek() <= '9')
                return error("invalid number");
        } else {
            while (!at_end() && peek() >= '0' && peek() <= '9')
                ++pos_;
        }
        bool is_float = false;
        if (!at_end() && peek() == '.') {
            is_float = true;
            ++pos_;
            if (at_end() || !(peek() >= '0' && peek() <= '9'))
                return error("invalid number");
            while (!at_end() && peek() >= '0' && peek() <= '9')
                ++pos_;
        }
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            is_float = true;
            ++pos_;
            if (!at_end() && (peek() == '+' || peek() == '-'))
                ++pos_;
            if (at_end() || !(peek() >= '0' && peek() <= '9'))
                return error("invalid number");
            while (!at_end() && peek() >= '0' && peek() <= '9')
                ++pos_;
        }
        std::string_view digits = s_.substr(start, pos_ - start);
        // Plain integers try 64-bit types first; one that does not fit, such as
        // 18446744073709551616, falls through and is read as a double.
        if (!is_float) {
            if (!negative) {
                std::uint64_t v = 0;
                auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
                if (r.ec == std::errc()) {
                    out = Value::make_unsigned(v);
                    return {};
                }
            } else {
                std::int64_t v = 0;
                auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
                if (r.ec == std::errc()) {
                    // -0 is stored as Unsigned 0, so Negative only ever holds a value below zero.
                    if (v == 0) {
                        out = Value::make_unsigned(0);
                    } else {
                        out.kind = Kind::Negative;
                        out.negative_value = v;
                    }
                    return {};
                }
            }
        }
        double d = 0;
        auto r = std::from_chars(digits.data(), digits.data() + digits.size(), d);
        // from_chars reports result_out_of_range both for too large and for too small a value;
        // below_one tells them apart, so 1e-400 becomes 0.0 and 1e400 fails.
        if (r.ec == std::errc::result_out_of_range && below_one(digits)) {
            d = negative ? -0.0 : 0.0;  // too small for a double: it rounds to zero
        } else if (r.ec != std::errc() || !std::isfinite(d)) {
            return error("number out of range");
        }
        out.kind = Kind::Float;
        out.float_value = d;
        return {};
    }
};

void append_debug_string(std::string& out, std::string_view s) {
    out += '"';
    for (char ch : s) {
        unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case 0:
                out += "\\0";
                break;
            default:
                if (c < 0x20 || c == 0x7F)
                    out += fmt::format("\\u{{{:x}}}", c);
                else
                    out += ch;
        }
    }
    out += '"';
}

}  // namespace

// A fresh Parser for each call, so calls share no parser state.
Result<Value> parse(std::string_view text, std::size_t max_depth) {
    return Parser(text, max_depth).run();
}

// Names a value as the error texts show it, e.g. integer `42`, string "a", sequence or map.
std::string describe(const Value& value) {
    switch (value.kind) {
        case Kind::Null:
            return "null";
        case Kind::Bool:
            return value.boolean ? "boolean `true`" : "boolean `false`";
        case Kind::Unsigned:
            return fmt::format("integer `{}`", value.unsigned_value);
        case Kind::Negative:
            return fmt::format("integer `{}`", value.negative_value);
        case Kind::Float: {
            std::string digits = format_fixed_shortest(value.float_value);
            // A float whose digits show no point gets .0, so it never reads like an integer.
            if (digits.find('.') == std::string::npos)
                digits += ".0";
            return fmt::format("floating point `{}`", digits);
        }
        case Kind::String: {
            std::string out = "string ";
            append_debug_string(out, value.text);
            return out;
        }
        case Kind::Array:
            return "sequence";
        case Kind::Object:
            return "map";
    }
    // Reached only for a kind value outside the enumerators above.
    return "value";
}

// e.g. a null where a string belongs gives invalid type: null, expected a string.
std::string invalid_type(const Value& found, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe(found), expected);
}

std::string invalid_value(const Value& found, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", describe(found), expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
    return fmt::format("invalid length {}, expected {}", length, expected);
}

std::string missing_field(std::string_view name) {
    return fmt::format("missing field `{}`", name);
}

std::string duplicate_field(std::string_view name) {
    return fmt::format("duplicate field `{}`", name);
}

std::string unknown_variant(std::string_view name, std::string_view expected) {
    return fmt::format("unknown variant `{}`, expected {}", name, expected);
}

}  // namespace velloma::json
