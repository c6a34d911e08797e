/*
 * Pins down how read_version splits a version string on dots into three unsigned numbers, and how
 * version_less_than orders two strings by those triples. Pieces that are not whole unsigned
 * numbers are skipped, so later pieces move up into the freed slot, pieces past the third are
 * dropped, and unfilled slots stay zero.
 */
#include <gtest/gtest.h>

#include "commands/updater/version_compare.h"

using velloma::updater::read_version;
using velloma::updater::version_less_than;
using velloma::updater::VersionTriple;

TEST(VersionCompare, ReadsOnlyPiecesThatAreWholeUnsignedNumbers) {
    struct Case {
        const char* text;
        VersionTriple expected;
    };
    // Example: "1.4.0-beta.2" splits into 1, 4, "0-beta" and 2, and the third piece is skipped,
    // giving 1.4.2. A leading plus is accepted, but a minus or a space is not. A piece one above
    // the largest accepted number overflows and is skipped like text.
    const Case cases[] = {
        {"1.3.0", {1, 3, 0}},
        {"1.3", {1, 3, 0}},
        {"2", {2, 0, 0}},
        {"1.2.3.4", {1, 2, 3}},
        {"v1.4.0", {4, 0, 0}},
        {"1.4.0-beta.2", {1, 4, 2}},
        {"1.3.0-rc.1", {1, 3, 1}},
        {"", {0, 0, 0}},
        {"beta", {0, 0, 0}},
        {"+1.+4.0", {1, 4, 0}},
        {"-1.4.0", {4, 0, 0}},
        {"1..2", {1, 2, 0}},
        {"+.1", {1, 0, 0}},
        {" 1.2", {2, 0, 0}},
        {"18446744073709551615.1", {18446744073709551615ull, 1, 0}},
        {"18446744073709551616.1", {1, 0, 0}},
        {"99999999999999999999.7", {7, 0, 0}},
        {"007.08", {7, 8, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(read_version(c.text), c.expected) << c.text;
    }
}

TEST(VersionCompare, ComparesNumbersNotText) {
    struct Case {
        const char* a;
        const char* b;
        bool less;
    };
    // Because "1.3.0-rc.1" reads as 1.3.1, a prerelease tag sorts above its release here, and an
    // empty string reads as 0.0.0, below any real version.
    const Case cases[] = {
        {"1.3.0", "1.3.0", false},  {"1.3.0", "1.3", false},       {"1.3.0", "2", true},
        {"1.3.0", "1.10.0", true},  {"1.10.0", "1.9.0", false},    {"1.9.0", "1.10.0", true},
        {"1.3.0", "v1.4.0", true},  {"1.3.0", "1.3.0-rc.1", true}, {"1.3.0", "", false},
        {"1.3.0", "1.2.99", false}, {"1.3.0", "1.3.1", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(version_less_than(c.a, c.b), c.less) << c.a << " < " << c.b;
    }
}
