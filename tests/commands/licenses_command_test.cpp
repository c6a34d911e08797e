/*
 * Tests read_third_party_licenses through the dispatcher with resources resolved inside a
 * temporary folder, and resource_path's search order through a stubbed existence check.
 * LicencesTest gives each test its own folder, named from the process id and test name, and
 * removes it afterwards. FolderApp maps each resource name into that folder, or fails with its
 * stored error.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "commands/legal/licenses_command.h"
#include "commands/legal/resource_path.h"
#include "recording_app_handle.h"

namespace velloma {
namespace {

namespace fs = std::filesystem;

class LicencesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and test name keep concurrent runs from sharing a folder.
        folder_ = fs::temp_directory_path() /
                  ("velloma-licences-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    fs::path write(const std::string& name, const std::string& bytes) {
        fs::path path = folder_ / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    fs::path folder_;
};

// An application whose resources live in a test folder, or cannot be found.
struct FolderApp : testing::RecordingAppHandle {
    Result<fs::path> folder;
    explicit FolderApp(Result<fs::path> f) : folder(std::move(f)) {}
    // With no folder, resolution fails with the stored error text; otherwise the name is joined to
    // the folder.
    Result<fs::path> resolve_resource(std::string_view name) const override {
        if (!folder) {
            return fail(folder.error());
        }
        return *folder / name;
    }
};

Result<std::string> call_licences(std::shared_ptr<AppHandle> app) {
    testing::AnswerRecorder recorder;
    CommandCall call = testing::make_call("read_third_party_licenses", "{}", app, recorder);
    EXPECT_TRUE(invoke_handler(call));
    return *recorder.wait();
}

TEST_F(LicencesTest, AnswersTheFileAsAJsonString) {
    // The file comes back as a JSON string: newlines and quotes are escaped, and the non-ASCII
    // bytes pass through unchanged.
    write(third_party_licenses_file, "# Notices\n\n\"Zlib\" \xc2\xa9 1995\n");
    EXPECT_EQ(call_licences(std::make_shared<FolderApp>(folder_)),
              Result<std::string>(R"("# Notices\n\n\"Zlib\" © 1995\n")"));
}

TEST_F(LicencesTest, NamesTheFullPathAndTheReasonWhenReadingFails) {
    const fs::path missing = folder_ / third_party_licenses_file;
    // Nothing has been written yet, so the read fails with the full path and the system reason.
    EXPECT_EQ(call_licences(std::make_shared<FolderApp>(folder_)),
              Result<std::string>(
                  fail("Could not read " + missing.string() + ": No such file or directory")));

    // Invalid UTF-8 in the middle of the file fails the whole read with the same path prefix.
    write(third_party_licenses_file, "valid start \xc3\x28 then broken");
    EXPECT_EQ(call_licences(std::make_shared<FolderApp>(folder_)),
              Result<std::string>(fail("Could not read " + missing.string() +
                                       ": stream did not contain valid UTF-8")));

    // A directory in place of the file is read through read_text_file directly.
    fs::remove(missing);
    fs::create_directory(missing);
    EXPECT_EQ(read_text_file(missing),
              Result<std::string>(fail("Could not read " + missing.string() + ": Is a directory")));
}

TEST_F(LicencesTest, ReportsAFailedResolution) {
    // A failed resolution is wrapped with its own prefix.
    EXPECT_EQ(call_licences(std::make_shared<FolderApp>(fail("no executable"))),
              Result<std::string>(fail("Could not resolve resource path: no executable")));
}

TEST(ResourcePath, LooksBesideTheExecutableThenInTheInstalledDataFolder) {
    struct Case {
        const char* executable;
        std::set<std::string> existing;
        const char* resolved;
    };
    // The search looks beside the executable first, then a data folder. When neither path exists,
    // the path beside the executable comes back.
    const Case cases[] = {
        {"/opt/v/build/velloma", {"/opt/v/build/N.md"}, "/opt/v/build/N.md"},
        {"/usr/bin/velloma", {"/usr/bin/N.md", "/usr/share/velloma/N.md"}, "/usr/bin/N.md"},
        {"/usr/bin/velloma", {"/usr/share/velloma/N.md"}, "/usr/share/velloma/N.md"},
        // Missing everywhere: the path beside the executable, so the error names it.
        {"/usr/bin/velloma", {}, "/usr/bin/N.md"},
        {"/opt/v/build/velloma", {"/opt/v/share/velloma/N.md"}, "/opt/v/build/N.md"},
    };
    for (const Case& c : cases) {
        // The lambda stands in for the file system, so no real files are needed.
        auto exists = [&](const fs::path& p) { return c.existing.contains(p.string()); };
        EXPECT_EQ(resource_path(c.executable, "N.md", exists), fs::path(c.resolved))
            << c.executable;
    }
}

}  // namespace
}  // namespace velloma
