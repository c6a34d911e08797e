/*
 * Tests the address rules the updater applies to release downloads: what check_release_address
 * accepts and refuses, the file name taken from an address, the same-server test, which local file
 * names pass, and how installer addresses are percent-encoded. The last test holds the build's own
 * update source to these same checks.
 */
#include <gtest/gtest.h>

#include <string>

#include "commands/updater/download_choice.h"
#include "commands/updater/release_address.h"
#include "commands/updater/update_source.h"

using namespace velloma::updater;

namespace {
constexpr const char* base = "https://releases.example.com/velloma/releases";
}

TEST(ReleaseAddress, AcceptsOnlyHttpsAddressesBelowTheReleaseFolder) {
    struct Case {
        const char* url;
        const char* refusal;  // nullptr: accepted
    };
    // Host case and an explicit :443 do not matter, and sub/../a.deb passes because it resolves
    // inside the folder while ../secret leaves it; releasesX shows the folder is matched by whole
    // segment, not by string prefix, and the folder itself with no file is refused.
    const Case cases[] = {
        {"https://releases.example.com/velloma/releases/Velloma-1.4.0.deb", nullptr},
        {"https://RELEASES.Example.COM/velloma/releases/a.deb", nullptr},
        {"https://releases.example.com:443/velloma/releases/a.deb", nullptr},
        {"https://releases.example.com/velloma/releases/sub/../a.deb", nullptr},
        {"https://releases.example.com/velloma/releases/a.deb?x=1#f", nullptr},
        {"http://releases.example.com/velloma/releases/a.deb", "address is not https"},
        {"ftp://releases.example.com/velloma/releases/a.deb", "address is not https"},
        {"https://evil.example/velloma/releases/a.deb", "address is not on the release server"},
        {"https://releases.example.com.evil.example/velloma/releases/a.deb",
         "address is not on the release server"},
        {"https://releases.example.com:8443/velloma/releases/a.deb",
         "address is not on the release server"},
        {"https://releases.example.com@evil.example/velloma/releases/a.deb",
         "address carries user information"},
        {"https://user:pw@releases.example.com/velloma/releases/a.deb",
         "address carries user information"},
        {"https://releases.example.com/velloma/releases/../secret/a.deb",
         "address is outside the release folder"},
        {"https://releases.example.com/velloma/releasesX/a.deb",
         "address is outside the release folder"},
        {"https://releases.example.com/velloma/releases", "address is outside the release folder"},
        {"https://releases.example.com/velloma/releases/%2e%2e/x/a.deb",
         "address path holds an encoded dot, slash or backslash"},
        {"https://releases.example.com/velloma/releases/..%2Fx%2fa.deb",
         "address path holds an encoded dot, slash or backslash"},
        {"https://releases.example.com/velloma/releases/..%5Ca.deb",
         "address path holds an encoded dot, slash or backslash"},
    };
    for (const Case& c : cases) {
        auto got = check_release_address(c.url, base);
        if (c.refusal == nullptr) {
            EXPECT_TRUE(got) << c.url << ": " << got.error();
        } else {
            ASSERT_FALSE(got) << c.url;
            EXPECT_EQ(got.error(), c.refusal) << c.url;
        }
    }
    // Text that does not parse is refused with an error that begins with invalid address: and goes
    // on with further detail.
    auto garbage = check_release_address("not an address", base);
    ASSERT_FALSE(garbage);
    EXPECT_TRUE(garbage.error().starts_with("invalid address: ")) << garbage.error();
}

TEST(ReleaseAddress, FileNameIsTheDecodedLastSegmentOfTheParsedPath) {
    struct Case {
        const char* url;
        std::string name;
    };
    // Query and fragment never reach the name, so ?name=evil.sh and #/evil.sh cannot choose it; a
    // literal + stays a plus beside the decoded %2B, and ö arrives as its two UTF-8 bytes.
    const Case cases[] = {
        {"https://r.example/velloma/releases/Velloma-1.4.0.deb", "Velloma-1.4.0.deb"},
        {"https://r.example/velloma/releases/a.deb?name=evil.sh", "a.deb"},
        {"https://r.example/velloma/releases/a.deb#/evil.sh", "a.deb"},
        {"https://r.example/velloma/releases/Setup%201.exe", "Setup 1.exe"},
        {"https://r.example/velloma/releases/Vell%c3%b6ma+%2B.deb", "Vell\xc3\xb6ma++.deb"},
        // Decoded as it stands; check_installer_file_name refuses it.
        {"https://r.example/velloma/releases/a%00b", std::string("a\0b", 3)},
        {"https://r.example/velloma/releases/", ""},
    };
    for (const Case& c : cases) {
        // value() throws when no name can be taken, so any error fails the test here; a trailing
        // slash yields an empty name, not an error.
        EXPECT_EQ(installer_file_name(c.url).value(), c.name) << c.url;
    }
}

TEST(ReleaseAddress, SameServerMeansTheSameHostAndPort) {
    EXPECT_TRUE(on_same_server("https://R.example/a", "https://r.example:443/b/c"));
    EXPECT_FALSE(on_same_server("https://r.example:8443/a", "https://r.example/a"));
    EXPECT_FALSE(on_same_server("https://cdn.r.example/a", "https://r.example/a"));
    EXPECT_FALSE(on_same_server("not an address", "not an address"));
}

TEST(ReleaseAddress, PlainFileNamesOnly) {
    // Setup%201.exe passes because this check looks at the characters as they stand, not at
    // escapes, and a leading dot is allowed.
    for (const char* good : {"Velloma-1.4.0.deb", "Setup%201.exe", "a b.exe", ".hidden"}) {
        EXPECT_TRUE(check_installer_file_name(good)) << good;
    }
    for (const char* bad : {"", ".", "..", "a:b.exe", "a\\b.exe", "a/b", "a*b", "a?b", "a\"b",
                            "a<b", "a>b", "a|b", "a\tb", "a\nb"}) {
        EXPECT_FALSE(check_installer_file_name(bad)) << bad;
    }
    EXPECT_EQ(check_installer_file_name("").error(), "the address names no file");
}

TEST(ReleaseAddress, InstallerAddressesArePercentEncodedAsTheUrlStandardSays) {
    struct Case {
        const char* file;
        const char* path;
    };
    // Space, quote, #, <, >, ?, ^, backquote, braces, control bytes, DEL and non-ASCII bytes
    // become upper-case hex escapes; / and % stay, so subfolders keep their slashes and escapes
    // already written are not doubled.
    const Case cases[] = {
        {"Velloma-1.4.0.deb", "Velloma-1.4.0.deb"},
        {"Velloma Setup.exe", "Velloma%20Setup.exe"},
        {"1.4.0/Velloma Setup.exe", "1.4.0/Velloma%20Setup.exe"},
        {"a\"#<>?^`{}b", "a%22%23%3C%3E%3F%5E%60%7B%7Db"},
        {"Vell\xc3\xb6ma\x7f\x01.exe", "Vell%C3%B6ma%7F%01.exe"},
        // Kept: escapes already written, and what the download's own check refuses.
        {"Setup%201.exe", "Setup%201.exe"},
        {"../a.exe", "../a.exe"},
        {"a\\b.exe", "a\\b.exe"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(percent_encode_path(c.file), c.path) << c.file;
        EXPECT_EQ(installer_address(base, c.file), std::string(base) + "/" + c.path);
    }
    // An encoded name with a subfolder still passes the address check, since its / stays literal
    // and %20 is not an encoded dot, slash or backslash.
    EXPECT_TRUE(check_release_address(installer_address(base, "1.4.0/Velloma Setup.exe"), base));
}

TEST(ReleaseAddress, TheBuildsOwnInstallerAddressesPassItsOwnCheck) {
    // Uses the addresses built into the program; a trailing slash on the base would make
    // installer_address, which adds its own /, produce a double slash.
    const UpdateSource source = built_in_update_source();
    EXPECT_TRUE(source.manifest_url.starts_with("https://")) << source.manifest_url;
    EXPECT_TRUE(source.manifest_url.ends_with("/latest.json")) << source.manifest_url;
    EXPECT_FALSE(source.release_base_url.ends_with("/"));
    const std::string installer = installer_address(source.release_base_url, "Velloma.deb");
    EXPECT_TRUE(check_release_address(installer, source.release_base_url)) << installer;
}
