#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/utf8.h"
#include "pdf_fixtures.h"

namespace velloma {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Points at the generator script in the source tree, so the tests run the script as it is checked
// out.
const std::string script = std::string(VELLOMA_SOURCE_DIR) + "/scripts/third_party_licenses.cmake";

// The text after the heading "## {name}" up to the next section of that level.
std::string section(const std::string& text, const std::string& name) {
    // The heading must stand on its own line and be followed by a blank line, so looking up "GTK"
    // never matches inside "## WebKitGTK".
    const std::string heading = "\n## " + name + "\n\n";
    const auto start = text.find(heading);
    // An absent heading yields an empty string, which the callers' starts_with, find and
    // inequality checks then fail on.
    if (start == std::string::npos) {
        return {};
    }
    const auto body = start + heading.size();
    // A "\n### " subsection does not match "\n## " because its fourth character is '#', so
    // level-three headings stay inside the section.
    const auto end = text.find("\n## ", body);
    // With no later heading, npos as the length takes the rest of the text; for "\n## A\n\nx\n##
    // B\n\ny" this gives "x" for A and "y" for B.
    return text.substr(body, end == std::string::npos ? end : end - body);
}

TEST(ThirdPartyLicences, BuildTreeFileHoldsTheNoticeOfEveryNativeComponent) {
    const std::string text = read_file(std::string(VELLOMA_BUILD_DIR) + "/THIRD_PARTY_LICENSES.md");
    // An empty read stops the test here instead of reporting a failure for every component.
    ASSERT_FALSE(text.empty());
    // The licence command refuses anything else.
    EXPECT_TRUE(is_valid_utf8(text));
    for (const char* component : {"QPDF", "libjpeg-turbo", "OpenJPEG", "zlib", "libpng", "Brotli",
                                  "nlohmann-json", "libcurl", "OpenSSL", "GLib", "GTK", "WebKitGTK",
                                  "MuPDF", "tesseract", "fmt", "libtiff", "giflib", "libdeflate"}) {
        const std::string notice = section(text, component);
        EXPECT_TRUE(notice.starts_with("Debian package `")) << component << ": " << notice;
        EXPECT_NE(notice.find("Copyright"), std::string::npos) << component;
    }
    // The npm section must be present and non-empty, and the appended licence texts must include
    // Apache-2.0 under a level-three heading.
    EXPECT_NE(section(text, "Interface packages (npm)"), "");
    EXPECT_NE(section(text, "Licence texts named above").find("### Apache-2.0\n"),
              std::string::npos);
}

class LicenceGenerator : public ::testing::Test {
  protected:
    std::string run(const fs::path& ui_dir) {
        const std::string output = dir_.file("out.md");
        // Removing the output first means a failed run cannot leave an earlier result for
        // read_file to pick up.
        fs::remove(output);
        const std::string command = fmt::format(
            "cmake -DOUTPUT='{}' -DDOC_ROOT='{}' -DCOMMON_LICENSES='{}' -DUI_DIR='{}' -P '{}' "
            ">/dev/null 2>&1",
            output, (dir_.path() / "doc").string(), (dir_.path() / "common").string(),
            ui_dir.string(), script);
        // The script's own output is discarded, so only its exit status is checked, and the full
        // command is printed on failure.
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return read_file(output);
    }
    void put(const std::string& relative, const std::string& text) {
        // Parent directories are created first, so a deep path such as a package's LICENSE can be
        // written in one call.
        fs::create_directories((dir_.path() / relative).parent_path());
        write_file(dir_.file(relative), text);
    }

    TempDir dir_;
};

TEST_F(LicenceGenerator, CollectsDebianNoticesTheirLicencesAndShippedNpmPackages) {
    put("doc/libqpdf29/copyright",
        fmt::format("Copyright: QPDF authors\nSee {}/common/Apache-2.0.\n", dir_.path().string()));
    put("common/Apache-2.0", "Apache License text\n");
    // The expected output lists shipped, the nested inner and tailwindcss even though tailwindcss
    // is marked dev, while the dev-only tool and the optional other-platform must be left out.
    put("ui/package-lock.json", R"({"packages": {
        "": {"name": "velloma-ui"},
        "node_modules/shipped": {"version": "1.0.0", "license": "MIT"},
        "node_modules/tool": {"version": "2.0.0", "license": "MIT", "dev": true},
        "node_modules/tailwindcss": {"version": "4.0.0", "license": "MIT", "dev": true},
        "node_modules/other-platform": {"version": "1.0.0", "optional": true},
        "node_modules/shipped/node_modules/inner": {"version": "0.1.0"}}})");
    put("ui/node_modules/shipped/package.json", "{}");
    put("ui/node_modules/shipped/LICENSE", "MIT licence of shipped");
    put("ui/node_modules/tool/package.json", "{}");
    put("ui/node_modules/tool/LICENSE", "MIT licence of tool");
    put("ui/node_modules/tailwindcss/package.json", "{}");
    put("ui/node_modules/tailwindcss/LICENSE.md", "MIT licence of tailwind");
    // inner gets a package.json but no licence file, which its entry must then say.
    put("ui/node_modules/shipped/node_modules/inner/package.json", "{}");

    const std::string text = run(dir_.path() / "ui");
    const std::string qpdf = section(text, "QPDF");
    EXPECT_NE(qpdf.find("Debian package `libqpdf29`"), std::string::npos) << qpdf;
    EXPECT_NE(qpdf.find("Copyright: QPDF authors"), std::string::npos);
    EXPECT_NE(section(text, "zlib").find("Not filled: no copyright file"), std::string::npos);
    EXPECT_NE(section(text, "Licence texts named above")
                  .find("### Apache-2.0\n\n````text\nApache License text\n````"),
              std::string::npos);

    const std::string npm = section(text, "Interface packages (npm)");
    // Licence texts sit in four-backtick fences, which a run of three backticks inside a licence
    // text cannot close.
    EXPECT_NE(
        npm.find("### shipped 1.0.0\n\nLicence: MIT\n\n````text\nMIT licence of shipped\n````"),
        std::string::npos)
        << npm;
    EXPECT_NE(npm.find("### tailwindcss 4.0.0"), std::string::npos);
    EXPECT_NE(
        npm.find("### inner 0.1.0\n\nLicence: not declared\n\nThe package ships no licence file."),
        std::string::npos);
    // The package names must not appear anywhere in the section, not even in another entry's text.
    EXPECT_EQ(npm.find("tool"), std::string::npos);
    EXPECT_EQ(npm.find("other-platform"), std::string::npos);
}

TEST_F(LicenceGenerator, SaysWhichSectionItCouldNotFillWithoutTheInterfacePackages) {
    // An empty packages map with no node_modules directory must produce an explanatory line
    // instead of an empty section.
    put("ui/package-lock.json", R"({"packages": {}})");
    const std::string npm = section(run(dir_.path() / "ui"), "Interface packages (npm)");
    EXPECT_TRUE(npm.starts_with("Not filled: the interface's packages were not installed")) << npm;
}

}  // namespace
}  // namespace velloma
