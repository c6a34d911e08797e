/*
 * Checks the disk plugin's exists command in a scratch folder named after the process id. The
 * answer lists, in request order, whether each path is taken, and counts a directory and a
 * dangling symlink as taken. The existing file must be left as it was. Bad arguments come back as
 * failed results that name the argument and the command.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/json_writer.h"
#include "desktop/plugins/disk_plugin.h"
#include "fake_shell.h"

namespace velloma::desktop {
namespace {

namespace fs = std::filesystem;

TEST(DiskPlugin, TellsWhichPathsAreTakenWithoutTouchingThem) {
    const fs::path folder = fs::temp_directory_path() / fmt::format("velloma-disk-{}", ::getpid());
    fs::remove_all(folder);
    fs::create_directories(folder / "sub");
    std::ofstream(folder / "kcs-compressed.pdf") << "%PDF-1.7\n";
    // The link target is never created, so only a check that does not follow links reports this
    // path as taken.
    fs::create_symlink(folder / "gone.pdf", folder / "dangling.pdf");

    DiskPlugin plugin;
    const auto disk = [&](Invocation& call) {
        // Dispatches on command_part of the call name, which is exists here.
        ASSERT_TRUE(plugin.invoke(command_part(call.name), call));
    };
    json::Writer args;
    args.begin_object().key("paths").begin_array();
    // A path under a missing directory and one under a regular file both count as free.
    for (const char* name : {"kcs-compressed.pdf", "kcs-compressed-2.pdf", "sub", "dangling.pdf",
                             "missing/x.pdf", "kcs-compressed.pdf/x"})
        args.string((folder / name).string());
    args.end_array().end_object();
    EXPECT_EQ(testing::call_now(disk, "plugin:disk|exists", args.text()),
              std::string("[true,false,true,true,false,false]"));
    // The size is still the nine bytes written, so the check neither truncated nor rewrote the
    // file.
    EXPECT_EQ(fs::file_size(folder / "kcs-compressed.pdf"), 9u);

    // A missing or non-array paths is a type error, while an empty path or one holding a NUL
    // character is refused per element.
    const std::pair<const char*, const char*> refused[] = {
        {R"({})",
         "invalid args `paths` for command `exists`: invalid type: null, expected a sequence"},
        {R"({"paths":"a.pdf"})",
         "invalid args `paths` for command `exists`: invalid type: string \"a.pdf\", expected a "
         "sequence"},
        {R"({"paths":["a\u0000.pdf"]})",
         "invalid args `paths` for command `exists`: each path must be a non-empty text"},
        {R"({"paths":[""]})",
         "invalid args `paths` for command `exists`: each path must be a non-empty text"},
    };
    for (const auto& [body, text] : refused)
        EXPECT_EQ(testing::call_now(disk, "plugin:disk|exists", body), fail(text)) << body;
    fs::remove_all(folder);
}

}  // namespace
}  // namespace velloma::desktop
