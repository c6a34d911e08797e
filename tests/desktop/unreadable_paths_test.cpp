/*
 * Tests how paths that are not valid UTF-8 are handled. split_unrepresentable separates the paths
 * that can be handed over from the rest and names the rest lossily. The dialog plugin answers with
 * the good paths only and emits an unreadable-paths event naming what it held back.
 */
#include <gtest/gtest.h>

#include "desktop/path_text.h"
#include "desktop/plugins/system_plugins.h"
#include "fake_shell.h"

namespace velloma::desktop {
namespace {

const std::string latin1_name = "/in/r\xe9sum\xe9.pdf";  // "résumé" in Latin-1 bytes

// The plain path and the valid UTF-8 path pass unchanged, and each invalid byte is replaced by the
// same three-byte sequence. The Latin-1 path is named by its file name only, while the path ending
// in a slash is named whole.
TEST(UnreadablePaths, GoodPathsAreHandedOverAndTheOthersNamedLossily) {
    const HandedPaths handed =
        split_unrepresentable({"/in/a.pdf", latin1_name, "/in/\xc3\xa9t\xc3\xa9.pdf", "/x\xff/"});
    EXPECT_EQ(handed.paths, (std::vector<std::string>{"/in/a.pdf", "/in/\xc3\xa9t\xc3\xa9.pdf"}));
    EXPECT_EQ(handed.unreadable_names,
              (std::vector<std::string>{"r\xef\xbf\xbdsum\xef\xbf\xbd.pdf", "/x\xef\xbf\xbd/"}));
    EXPECT_EQ(unreadable_paths_payload(handed.unreadable_names),
              "{\"names\":[\"r\xef\xbf\xbdsum\xef\xbf\xbd.pdf\",\"/x\xef\xbf\xbd/\"]}");
}

// The page parses the answer as JSON: an unreadable choice must never reach it as raw bytes.
TEST(UnreadablePaths, TheOpenAndSaveDialogsAnswerValidJsonAndNameWhatTheyHeldBack) {
    testing::FakeShell shell;
    DialogPlugin plugin;
    plugin.initialise(shell);
    const auto dialog = [&](Invocation& call) {
        ASSERT_TRUE(plugin.invoke(command_part(call.name), call));
    };
    const std::string names = "{\"names\":[\"r\xef\xbf\xbdsum\xef\xbf\xbd.pdf\"]}";
    struct Case {
        std::vector<std::string> chosen;
        const char* command;
        const char* args;
        std::string answer;
    };
    // When every choice is unreadable, open and save answer null, whether or not multiple is set;
    // a mixed choice answers only the readable paths. Each case emits the event exactly once.
    const Case cases[] = {
        {{"/in/a.pdf", latin1_name},
         "plugin:dialog|open",
         R"({"options":{"multiple":true}})",
         R"(["/in/a.pdf"])"},
        {{latin1_name}, "plugin:dialog|open", R"({"options":{"multiple":true}})", "null"},
        {{latin1_name}, "plugin:dialog|open", R"({"options":{}})", "null"},
        {{latin1_name}, "plugin:dialog|save", R"({"options":{}})", "null"},
    };
    for (const Case& c : cases) {
        shell.events.clear();
        shell.dialogs_.chosen = c.chosen;
        EXPECT_EQ(testing::call_now(dialog, c.command, c.args), c.answer) << c.command << c.args;
        EXPECT_EQ(shell.events,
                  (std::vector<std::pair<std::string, std::string>>{{"unreadable-paths", names}}));
    }
    // A readable save answers the path as a JSON string and emits nothing.
    shell.events.clear();
    shell.dialogs_.chosen = {"/in/a.pdf"};
    EXPECT_EQ(testing::call_now(dialog, "plugin:dialog|save", R"({"options":{}})"),
              std::string("\"/in/a.pdf\""));
    EXPECT_TRUE(shell.events.empty());
}

}  // namespace
}  // namespace velloma::desktop
