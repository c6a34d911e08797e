/*
 * Formats floating point numbers as text. format_json takes the shortest round-trip digits from
 * std::to_chars in scientific form, splits off the sign, the digits and the exponent, and hands
 * them to layout, which picks plain or exponent notation. The double and float versions differ
 * only in how many integer digits stay plain. format_fixed asks to_chars for plain notation with
 * no exponent.
 */
#include "common/number_format.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace velloma {

namespace {

// Lays out shortest digits d (no sign) with decimal point position kk, as serde_json does.
std::string layout(std::string_view digits, int kk, int max_plain) {
    const int length = static_cast<int>(digits.size());
    std::string out;
    // kk is where the decimal point falls within the digits. For digits "15" and kk 3 this gives
    // "150.0".
    if (length <= kk && kk <= max_plain) {
        out.append(digits);
        out.append(static_cast<std::size_t>(kk - length), '0');
        out += ".0";
    } else if (0 < kk && kk <= max_plain) {
        out.append(digits.substr(0, static_cast<std::size_t>(kk)));
        out += '.';
        out.append(digits.substr(static_cast<std::size_t>(kk)));
    } else if (-5 < kk && kk <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out.append(digits);
    } else {
        // For digits "15" and kk -6 this gives "1.5e-7"; for digits "1" and kk 22 it gives "1e21".
        out += digits[0];
        if (length > 1) {
            out += '.';
            out.append(digits.substr(1));
        }
        out += 'e';
        out += std::to_string(kk - 1);
    }
    return out;
}

template <typename F>
std::string format_json(F value, int max_plain) {
    // std::signbit tells -0.0 apart from 0.0, which compare equal.
    if (value == 0)
        return std::signbit(value) ? "-0.0" : "0.0";
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
    std::string out;
    if (sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    std::size_t e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e)) {
        if (c != '.')
            digits += c;
    }
    // "1.5e+02" gives digits "15" and exponent 2, so the point falls at kk 3.
    int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());
    out += layout(digits, exponent + 1, max_plain);
    return out;
}

template <typename F>
std::string format_fixed(F value) {
    // Fixed notation spells out every integer digit; the largest double needs 309 of them.
    char buf[512];
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    return std::string(buf, r.ptr);
}

}  // namespace

std::string format_json_double(double value) {
    return format_json(value, 16);
}
std::string format_json_float(float value) {
    return format_json(value, 13);
}
std::string format_fixed_shortest(double value) {
    return format_fixed(value);
}
std::string format_fixed_shortest(float value) {
    return format_fixed(value);
}

}  // namespace velloma
