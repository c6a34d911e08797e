/*
 * Checks parse_release_manifest, which turns a release manifest's JSON text into a result holding
 * version, date, files, changelog and an optional sha256 map, or else an error string. The first
 * test reads the object form and the positional array form. The second pins the exact error text
 * for each malformed body and refuses trailing or absent content. The third shows that a sha256
 * value that cannot be read as a map of strings still yields a manifest, with a digest map that is
 * present but empty.
 */
#include <gtest/gtest.h>

#include <string>

#include "commands/updater/release_manifest.h"

using velloma::updater::parse_release_manifest;

TEST(ReleaseManifest, ReadsTheObjectAndArrayForms) {
    // Unknown keys such as extra, even with nested arrays and null, are skipped. The repeated
    // linux-x64 key inside files is accepted, unlike a repeated top-level field in the next test.
    auto full = parse_release_manifest(
        R"( {"version":"1.4.0","date":"2026-01-02","files":{"linux-x64":"a.deb","linux-x64":"b.deb",
             "other":"c"},"changelog":"notes","extra":[1,{"x":null}],
             "sha256":{"linux-x64":"ABCD"}} )");
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(full->version, "1.4.0");
    EXPECT_EQ(full->date, "2026-01-02");
    EXPECT_EQ(full->files.at("linux-x64"), "b.deb");  // a repeated platform key keeps the last
    // Two entries: the repeated key collapses into one, plus other.
    EXPECT_EQ(full->files.size(), 2u);
    EXPECT_EQ(full->changelog, "notes");
    EXPECT_EQ(full->sha256->at("linux-x64"), "ABCD");

    // Field order does not matter. Without those keys, changelog falls back to the empty string
    // and sha256 stays absent.
    auto minimal = parse_release_manifest(R"({"files":{},"date":"d","version":"2"})");
    ASSERT_TRUE(minimal) << minimal.error();
    EXPECT_EQ(minimal->changelog, "");
    EXPECT_FALSE(minimal->sha256);

    // The array form is positional: version, date, files, then changelog.
    auto array = parse_release_manifest(R"(["1.4.0","d",{"win-x64":"s.exe"},"c"])");
    ASSERT_TRUE(array) << array.error();
    EXPECT_EQ(array->files.at("win-x64"), "s.exe");
    EXPECT_EQ(array->changelog, "c");
    // Three elements are enough, so changelog may be left off the end, although the length error
    // below speaks of 4 elements.
    EXPECT_TRUE(parse_release_manifest(R"(["1.4.0","d",{}])"));
}

TEST(ReleaseManifest, RefusesWhatAStrictReaderRefuses) {
    struct Case {
        const char* body;
        const char* error;
    };
    // Each message is compared whole, so rewording any of them breaks its case.
    const Case cases[] = {
        {R"({"version":"1","version":"2","date":"d","files":{}})", "duplicate field `version`"},
        {R"({"version":"1","date":"d","files":{},"changelog":null})",
         "invalid type: null, expected a string"},
        {R"({"version":"1","date":"d","files":{"linux-x64":5}})",
         "invalid type: integer `5`, expected a string"},
        {R"({"version":"1","date":"d","files":[]})", "invalid type: sequence, expected a map"},
        {R"({"version":"1","date":"d"})", "missing field `files`"},
        {R"({"date":"d"})", "missing field `version`"},
        {R"({"version":1.4,"date":"d","files":{}})",
         "invalid type: floating point `1.4`, expected a string"},
        {R"(["1","d"])", "invalid length 2, expected struct ReleaseManifest with 4 elements"},
        {R"(["1","d",{},"c","x"])", "invalid length 5, expected fewer elements in array"},
        {R"("1.4.0")", "invalid type: string \"1.4.0\", expected struct ReleaseManifest"},
    };
    for (const Case& c : cases) {
        auto got = parse_release_manifest(c.body);
        ASSERT_FALSE(got) << c.body;
        EXPECT_EQ(got.error(), c.error) << c.body;
    }
    // Anything after the value, or no value at all.
    EXPECT_FALSE(parse_release_manifest(R"({"version":"1","date":"d","files":{}} {})"));
    EXPECT_FALSE(parse_release_manifest(R"({"version":"1","date":"d","files":{}}x)"));
    // An empty body is refused as well.
    EXPECT_FALSE(parse_release_manifest(""));
}

TEST(ReleaseManifest, ADigestMapThatCannotBeReadHidesNothingAndVouchesForNothing) {
    // Each value is spliced in after "sha256": and closed with a brace. The last one closes the
    // sha256 object early and repeats the key, so that manifest holds two sha256 fields.
    for (const char* sha256 :
         {R"("abc")", R"(null)", R"({"linux-x64":null})", R"({"linux-x64":"ab","linux-arm64":5})",
          R"([])", R"({"linux-x64":"ab"},"sha256":{"linux-x64":"ab"})"}) {
        auto got = parse_release_manifest(
            std::string(R"({"version":"1.4","date":"d","files":{"linux-x64":"a"},"sha256":)") +
            sha256 + "}");
        // The manifest still parses and keeps its other fields. sha256 is present but empty,
        // unlike the absent map of the minimal manifest in the first test.
        ASSERT_TRUE(got) << sha256 << ": " << got.error();
        EXPECT_EQ(got->version, "1.4");
        ASSERT_TRUE(got->sha256) << sha256;
        EXPECT_TRUE(got->sha256->empty()) << sha256;
    }
}
