/*
 * Checks and repairs UTF-8. utf8_sequence_length accepts one well-formed sequence at the front of
 * the text, using the ranges of the lead and second bytes to refuse overlong forms, encoded
 * surrogates and code points above U+10FFFF. is_valid_utf8 walks the text sequence by sequence.
 * to_valid_utf8 copies valid sequences and replaces each invalid run, as measured by
 * invalid_length, with one U+FFFD.
 */
#include "common/utf8.h"

namespace velloma {

std::size_t utf8_sequence_length(std::string_view s) {
    if (s.empty())
        return 0;
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    auto cont = [&](std::size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
    unsigned char c = b(0);
    if (c < 0x80)
        return 1;
    // Leads 0xC0 and 0xC1 could only start overlong two-byte forms, so two-byte leads begin at
    // 0xC2.
    if (c >= 0xC2 && c <= 0xDF)
        return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (!cont(1) || !cont(2))
            return 0;
        // E0 needs a second byte of at least A0, or the form is overlong. ED followed by A0 or
        // more would encode a surrogate.
        if (c == 0xE0 && b(1) < 0xA0)
            return 0;
        if (c == 0xED && b(1) >= 0xA0)
            return 0;
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3))
            return 0;
        // F0 below 90 would be overlong, and F4 from 90 up would exceed U+10FFFF. Leads above F4
        // fall through to 0.
        if (c == 0xF0 && b(1) < 0x90)
            return 0;
        if (c == 0xF4 && b(1) >= 0x90)
            return 0;
        return 4;
    }
    return 0;
}

namespace {

// Bytes of a maximal invalid prefix to replace by one U+FFFD.
std::size_t invalid_length(std::string_view s) {
    // Called only on a non-empty text whose front is not a valid sequence.
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char c = b(0);
    std::size_t want = (c >= 0xC2 && c <= 0xDF)   ? 2
                       : (c >= 0xE0 && c <= 0xEF) ? 3
                       : (c >= 0xF0 && c <= 0xF4) ? 4
                                                  : 1;
    std::size_t n = 1;
    // The run grows over continuation bytes that could still continue this lead and stops at the
    // first that cannot. E1 80 41 is one replacement and then "A"; E0 80 41 gives two
    // replacements, because 80 cannot follow E0.
    while (n < want && n < s.size() && (b(n) & 0xC0) == 0x80) {
        if (n == 1) {
            if (c == 0xE0 && b(1) < 0xA0)
                break;
            if (c == 0xED && b(1) >= 0xA0)
                break;
            if (c == 0xF0 && b(1) < 0x90)
                break;
            if (c == 0xF4 && b(1) >= 0x90)
                break;
        }
        ++n;
    }
    return n;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    while (!bytes.empty()) {
        std::size_t n = utf8_sequence_length(bytes);
        if (n == 0)
            return false;
        bytes.remove_prefix(n);
    }
    return true;
}

std::string to_valid_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        std::size_t n = utf8_sequence_length(bytes);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            // invalid_length returns at least 1, so the loop always advances.
            bytes.remove_prefix(invalid_length(bytes));
        } else {
            out.append(bytes.substr(0, n));
            bytes.remove_prefix(n);
        }
    }
    return out;
}

}  // namespace velloma
