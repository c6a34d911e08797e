/*
 * Tests the JSON layer. parse turns text into a Value tree whose kind records how each number was
 * written, and describe renders a found value for error messages. Writer builds compact text
 * through chained calls, and the number_format and utf8 helpers supply float text and byte
 * validation. The cases pin down what strict parsing refuses, how number range is handled, the
 * nesting limit, escaping, and the replacement of bytes that are not UTF-8, so that even a key or
 * string holding such bytes parses back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "common/json_value.h"
#include "common/json_writer.h"
#include "common/number_format.h"
#include "common/utf8.h"

namespace velloma::json {
namespace {

// Members are kept as a sequence, so a repeated key keeps both entries in source order and nothing
// is merged or overwritten.
TEST(JsonParse, KeepsMembersInDocumentOrderWithDuplicates) {
    auto v = parse(R"({"b":1,"a":2,"b":3})");
    ASSERT_TRUE(v);
    ASSERT_EQ(v->members.size(), 3u);
    EXPECT_EQ(v->members[0].key, "b");
    EXPECT_EQ(v->members[1].key, "a");
    EXPECT_EQ(v->members[2].value.unsigned_value, 3u);
}

// Kind follows the spelling. Plain digits are Unsigned up to the largest 64-bit value, and one
// more spills into Float. A fraction or exponent gives Float even when the value is whole, and
// "-0" stays Unsigned.
TEST(JsonParse, ClassifiesNumbersAsWritten) {
    struct Case {
        const char* text;
        Kind kind;
    };
    for (auto [text, kind] :
         {Case{"0", Kind::Unsigned}, Case{"18446744073709551615", Kind::Unsigned},
          Case{"-1", Kind::Negative}, Case{"150.0", Kind::Float}, Case{"1e2", Kind::Float},
          Case{"18446744073709551616", Kind::Float}, Case{"-0", Kind::Unsigned}}) {
        auto v = parse(text);
        ASSERT_TRUE(v) << text;
        EXPECT_EQ(v->kind, kind) << text;
    }
}

// Each string breaks one strict rule: trailing commas, leading zeros, bare or signed fractions,
// truncated literals, single quotes, unknown escapes, raw newlines in strings, trailing text, lone
// surrogates, invalid UTF-8 bytes, overflow, non-string keys and missing separators.
TEST(JsonParse, RefusesWhatStrictJsonRefuses) {
    for (const char* text :
         {"",      "{",     "[1,]",        "{\"a\":1,}",   "01",       "1.",
          ".5",    "+1",    "nul",         "'a'",          "\"\\x\"",  "\"a\nb\"",
          "1 2",   "{} x",  "\"\\ud800\"", "\"\\udc00x\"", "\"\xff\"", "\"\xc0\x80\"",
          "1e400", "{1:2}", "[1 2]"}) {
        EXPECT_FALSE(parse(text)) << text;
    }
}

TEST(JsonParse, ReadsUnderflowingNumbersAsZeroAndRefusesOverflow) {
    struct Case {
        std::string text;
        double value;  // NaN: refused
    };
    // No parsed number can be NaN, so NaN marks a case that must be refused, and std::isnan picks
    // the branch.
    const double refused = std::numeric_limits<double>::quiet_NaN();
    // Values too small for a double become zero with their sign kept, even with huge exponents,
    // while the subnormal 4e-320 stays distinct. Values above the double range fail whether the
    // excess comes from the exponent or from 400 digits offset by e-10, as in 1e390.
    const Case cases[] = {
        {"1e-400", 0.0},
        {"-1e-400", -0.0},
        {"1000000e-330", 0.0},
        {"0.00000001e-320", 0.0},
        {"1e-99999999999999999999999", 0.0},
        {"4e-320", 4e-320},  // subnormal, still a value of its own
        {"2.5e-308", 2.5e-308},
        {"1e400", refused},
        {"-1e400", refused},
        {"1" + std::string(400, '0') + "e-10", refused},
        {"0.001e312", refused},
        {"1e99999999999999999999999", refused},
    };
    for (const Case& c : cases) {
        auto v = parse(c.text);
        if (std::isnan(c.value)) {
            ASSERT_FALSE(v) << c.text;
            // Overflow must report the range error itself, not a generic syntax error.
            EXPECT_NE(v.error().find("number out of range"), std::string::npos) << v.error();
            continue;
        }
        ASSERT_TRUE(v) << c.text << ": " << v.error();
        EXPECT_EQ(v->kind, Kind::Float) << c.text;
        EXPECT_EQ(v->float_value, c.value) << c.text;
        // EXPECT_EQ treats 0.0 and -0.0 as equal, so the sign bit is compared separately to prove
        // -1e-400 keeps its minus.
        EXPECT_EQ(std::signbit(v->float_value), std::signbit(c.value)) << c.text;
    }
}

TEST(JsonParse, DecodesEscapesAndSurrogatePairs) {
    auto v = parse(R"("a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00")");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->text, "a\"\\/\b\f\n\r\t\xc3\xa9\xf0\x9f\x98\x80");
}

TEST(JsonParse, LimitsNesting) {
    // A depth of 128 is accepted and one more pair is refused, which bounds nesting depth.
    EXPECT_TRUE(parse(std::string(128, '[') + std::string(128, ']')));
    EXPECT_FALSE(parse(std::string(129, '[') + std::string(129, ']')));
}

// describe puts scalars in backticks after their type, re-escapes strings and names containers
// only. It prints 1e20 with every digit and a trailing .0, unlike format_json_double, which writes
// 1e16 as "1e16".
TEST(JsonDescribe, DescribesFoundValues) {
    struct Case {
        const char* json;
        const char* text;
    };
    for (auto [json, text] :
         {Case{"null", "null"}, Case{"true", "boolean `true`"}, Case{"7", "integer `7`"},
          Case{"-1", "integer `-1`"}, Case{"150.0", "floating point `150.0`"},
          Case{"0.5", "floating point `0.5`"},
          Case{"1e20", "floating point `100000000000000000000.0`"},
          Case{R"("a\"b")", R"(string "a\"b")"}, Case{"[]", "sequence"}, Case{"{}", "map"}}) {
        auto v = parse(json);
        ASSERT_TRUE(v) << json;
        EXPECT_EQ(describe(*v), text) << json;
    }
}

TEST(JsonWriter, WritesCompactObjectsWithEscapes) {
    Writer w;
    w.begin_object()
        .key("s")
        .string("q\"\\/\b\t\n\f\r\x01\x1f\xc3\xa9")
        .key("a")
        .begin_array()
        .unsigned_number(1)
        .signed_number(-2)
        .null()
        .end_array()
        .key("b")
        .boolean(false)
        .end_object();
    EXPECT_EQ(w.text(), R"({"s":"q\"\\/\b\t\n\f\r\u0001\u001f)"
                        "\xc3\xa9"
                        R"(","a":[1,-2,null],"b":false})");
}

TEST(JsonWriter, WritesBytesThatAreNotUtf8AsReplacementCharacters) {
    // A file name from the command line may hold any bytes; the line must still be JSON.
    Writer w;
    w.begin_object().key("p\xff").string("a\xff\xfe\"\xc3").end_object();
    // Each invalid byte, the lone trailing lead byte included, becomes one replacement character,
    // in keys as well as strings, and the quote between them is still escaped.
    EXPECT_EQ(w.text(), "{\"p\xef\xbf\xbd\":\"a\xef\xbf\xbd\xef\xbf\xbd\\\"\xef\xbf\xbd\"}");
    EXPECT_TRUE(parse(w.text()));
}

// JSON cannot spell infinity or NaN, so both the double and float writers fall back to null to
// keep the text parseable.
TEST(JsonWriter, WritesNonFiniteFloatsAsNull) {
    Writer w;
    w.begin_array()
        .double_number(std::numeric_limits<double>::infinity())
        .float_number(std::nanf(""))
        .end_array();
    EXPECT_EQ(w.text(), "[null,null]");
}

// Digits are the fewest that round-trip, so 0.1 stays short and 33.333333333333336 keeps 17. Whole
// values such as 100.0 keep ".0", yet 1e16 and 1e21 become powers of ten; 0.00001 stays positional
// while 0.000001 becomes "1e-6".
TEST(NumberFormat, WritesShortestRoundTripDoubles) {
    struct Case {
        double value;
        const char* text;
    };
    for (auto [value, text] :
         {Case{100.0, "100.0"}, Case{0.0, "0.0"}, Case{70.0, "70.0"}, Case{0.1, "0.1"},
          Case{33.333333333333336, "33.333333333333336"}, Case{1e16, "1e16"},
          Case{1234567890123456.0, "1234567890123456.0"}, Case{1e21, "1e21"},
          Case{0.0001, "0.0001"}, Case{0.00001, "0.00001"}, Case{0.000001, "1e-6"},
          Case{1.5e-7, "1.5e-7"}, Case{-2.5, "-2.5"}}) {
        EXPECT_EQ(format_json_double(value), text) << text;
    }
}

TEST(NumberFormat, WritesShortestFloatsAsThirtyTwoBitValues) {
    // format_json_float rounds to float precision, so 2/7 gives 7 significant digits;
    // format_fixed_shortest, unlike the JSON forms, drops a ".0" on whole numbers.
    EXPECT_EQ(format_json_float(0.85f), "0.85");
    EXPECT_EQ(format_json_float(2.0f / 7.0f), "0.2857143");
    EXPECT_EQ(format_json_float(1.0f), "1.0");
    EXPECT_EQ(format_fixed_shortest(595.2756f), "595.2756");
    EXPECT_EQ(format_fixed_shortest(12.0), "12");
}

TEST(Utf8, ValidatesAndReplacesInvalidSequences) {
    // A truncated sequence fails validation. When replacing, a stray byte gives one replacement
    // character, and the two-byte incomplete sequence at the end also gives just one.
    EXPECT_TRUE(is_valid_utf8("abc\xc3\xa9\xf0\x9f\x98\x80"));
    EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // an encoded surrogate
    EXPECT_FALSE(is_valid_utf8("\xc3"));
    EXPECT_EQ(to_valid_utf8("a\xff"
                            "b\xe2\x82"),
              "a\xef\xbf\xbd"
              "b\xef\xbf\xbd");
}

}  // namespace
}  // namespace velloma::json
