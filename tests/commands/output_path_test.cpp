/*
 * Runs get_output_path through the dispatcher. A proposed path comes back as a JSON string with
 * inner quotes escaped, and extra keys are ignored. Errors from the path rules pass through
 * unchanged. A missing or null argument answers an error naming both the key and the command.
 */
#include <gtest/gtest.h>

#include <string>

#include "commands/filesystem/output_path.h"
#include "recording_app_handle.h"

namespace velloma {
namespace {

TEST(OutputPathCommand, AnswersAJsonStringOrTheArgumentError) {
    auto app = std::make_shared<testing::RecordingAppHandle>();
    // The "/" row answers the same no-stem text that proposed_output_path gives.
    const std::pair<const char*, Result<std::string>> cases[] = {
        {R"({"inputPath": "/d/report.pdf", "suffix": "compressed", "extra": 1})",
         R"("/d/report-compressed.pdf")"},
        {R"({"inputPath": "/d/say \"hi\".pdf", "suffix": "compressed"})",
         R"("/d/say \"hi\"-compressed.pdf")"},
        {R"({"inputPath": "/", "suffix": "compressed"})", fail(no_file_stem_text)},
        {R"({"inputPath": "/d/report.pdf"})",
         fail("invalid args `suffix` for command `get_output_path`: command get_output_path "
              "missing required key suffix")},
        {R"({"inputPath": null, "suffix": "compressed"})",
         fail("invalid args `inputPath` for command `get_output_path`: invalid type: null, "
              "expected a string")},
    };
    for (const auto& [args, output] : cases) {
        testing::AnswerRecorder recorder;
        CommandCall call = testing::make_call("get_output_path", args, app, recorder);
        ASSERT_TRUE(invoke_handler(call));
        EXPECT_EQ(*recorder.wait(), output) << args;
    }
}

}  // namespace
}  // namespace velloma
