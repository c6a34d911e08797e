/*
 * Checks how invoke_handler routes a CommandCall by its exact name. Unknown names return false and
 * leave the call untouched and unanswered. get_arch and check_arch_mismatch answer on the calling
 * thread, and every other listed command answers exactly once from another thread. A throwing task
 * body still answers with an error, and later commands are still served. AnswerRecorder captures
 * each answer with its count and thread, and make_call builds the call against a
 * RecordingAppHandle.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include "commands/command_call.h"
#include "recording_app_handle.h"

namespace velloma {
namespace {

using testing::AnswerRecorder;
using testing::make_call;
using testing::RecordingAppHandle;

// Each name misses a real command by case, a trailing space or newline, a missing or extra
// character, or is empty, so matching must be exact.
TEST(Dispatcher, LeavesNearMissNamesUnhandledAndUnanswered) {
    auto app = std::make_shared<RecordingAppHandle>();
    for (const char* name : {"Get_arch", "get_arch ", "get_ar", "", "compress_pdF", "probe_pdf\n",
                             "read_third_party_licenses_", "plugin:app|version"}) {
        AnswerRecorder recorder;
        CommandCall call = make_call(name, "{}", app, recorder);
        EXPECT_FALSE(invoke_handler(call)) << name;
        // The framework still holds the call and answers it itself.
        EXPECT_EQ(call.name, name);
        EXPECT_TRUE(call.respond);
        EXPECT_FALSE(recorder.answered()) << name;
    }
    EXPECT_EQ(command_not_found_text("get_ar"), "Command get_ar not found");
}

TEST(Dispatcher, AnswersTheSynchronousCommandsOnTheCallingThread) {
    auto app = std::make_shared<RecordingAppHandle>();
    AnswerRecorder arch;
    CommandCall arch_call = make_call("get_arch", "{}", app, arch);
    ASSERT_TRUE(invoke_handler(arch_call));
    ASSERT_EQ(arch.count(), 1);
    // The answer is recorded on this thread before invoke_handler returns, so the count is already
    // 1 without waiting.
    EXPECT_EQ(arch.thread(), std::this_thread::get_id());
    // The answer is JSON text, so a string comes back with its quotes.
    EXPECT_EQ(*arch.wait(), Result<std::string>("\"x86_64\""));

    AnswerRecorder mismatch;
    CommandCall mismatch_call = make_call("check_arch_mismatch", "{}", app, mismatch);
    ASSERT_TRUE(invoke_handler(mismatch_call));
    EXPECT_EQ(mismatch.count(), 1);
    EXPECT_EQ(mismatch.thread(), std::this_thread::get_id());
}

TEST(Dispatcher, StartsEveryOtherCommandAsATaskThatAnswersOnce) {
    auto app = std::make_shared<RecordingAppHandle>();
    // Arguments that fail fast, so no file or network is touched.
    const std::pair<const char*, const char*> calls[] = {
        {"probe_pdf", "{}"},
        {"compress_pdf", "{}"},
        {"get_output_path", "{}"},
        {"download_update", "{}"},
        {"check_for_updates", "{}"},
        {"cancel_compression", "{\"unexpected\": [1, 2]}"},
        {"get_native_download_url", "{}"},
        {"read_third_party_licenses", "{}"},
    };
    for (const auto& [name, args] : calls) {
        AnswerRecorder recorder;
        CommandCall call = make_call(name, args, app, recorder);
        ASSERT_TRUE(invoke_handler(call)) << name;
        // wait blocks until the task answers. The 5 ms sleep below gives a second answer time to
        // arrive before the count is checked.
        ASSERT_TRUE(recorder.wait()) << name;
        EXPECT_NE(recorder.thread(), std::this_thread::get_id()) << name;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(recorder.count(), 1) << name;
    }
}

// A body that throws still answers its call, and the pools go on serving.
TEST(Dispatcher, AnswersAnErrorWhenATaskBodyThrows) {
    // resolve_resource is overridden to throw, and read_third_party_licenses calls it. The answer
    // wraps the exception text as "Command <name> failed: <what>".
    struct ThrowingApp : RecordingAppHandle {
        Result<std::filesystem::path> resolve_resource(std::string_view) const override {
            throw std::runtime_error("resource lookup broke");
        }
    };
    auto app = std::make_shared<ThrowingApp>();
    AnswerRecorder broken;
    CommandCall call = make_call("read_third_party_licenses", "{}", app, broken);
    ASSERT_TRUE(invoke_handler(call));
    EXPECT_EQ(*broken.wait(),
              Result<std::string>(
                  fail("Command read_third_party_licenses failed: resource lookup broke")));

    // A second call on the same app must still be answered after the throw.
    AnswerRecorder next;
    CommandCall cancel = make_call("cancel_compression", "{}", app, next);
    ASSERT_TRUE(invoke_handler(cancel));
    EXPECT_EQ(*next.wait(), Result<std::string>("null"));
}

// Unknown keys and values are accepted, and the answer is the JSON null.
TEST(Dispatcher, CancelIgnoresArgumentsItDoesNotRead) {
    auto app = std::make_shared<RecordingAppHandle>();
    AnswerRecorder recorder;
    CommandCall call =
        make_call("cancel_compression", R"({"settings": 5, "x": {}})", app, recorder);
    ASSERT_TRUE(invoke_handler(call));
    EXPECT_EQ(*recorder.wait(), Result<std::string>("null"));
}

}  // namespace
}  // namespace velloma
