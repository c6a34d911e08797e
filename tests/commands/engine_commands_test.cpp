// The commands over the real engine, through the dispatcher, on small PDFs made here.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "commands/command_call.h"
#include "common/json_value.h"
#include "common/json_writer.h"
#include "pdf_fixtures.h"
#include "recording_app_handle.h"

namespace velloma {
namespace {

using testing::AnswerRecorder;
using testing::make_call;
using testing::RecordingAppHandle;
using testing::TempDir;

// Expects a successful answer holding valid JSON. On failure it records the failure and returns
// the parse of "null", or a default Value, so later checks fail rather than crash.
json::Value parsed(const Result<std::string>& answer) {
    EXPECT_TRUE(answer) << answer.error();
    auto value = json::parse(answer.value_or("null"));
    EXPECT_TRUE(value);
    return value.value_or(json::Value{});
}

// The doubled braces are fmt escapes for literal braces. json::quote turns each path into a JSON
// string. Preset "none" with OCR off keeps the run small.
std::string compress_args(const std::string& input, const std::string& output) {
    return fmt::format(
        R"({{"settings": {{"inputPath": {}, "outputPath": {}, "preset": "none", "ocr": false}}}})",
        json::quote(input), json::quote(output));
}

TEST(EngineCommands, TenProbesAtOnceAllAnswerWithTheirOwnResult) {
    TempDir dir;
    // Ten probes share two task threads, so they have to queue or run elsewhere, and each answer
    // must still reach its own recorder.
    auto app = std::make_shared<RecordingAppHandle>(TaskPools::Options{.task_threads = 2});
    constexpr int probes = 10;
    // The recorders outlive the submission loop because answers are awaited only afterwards.
    std::vector<AnswerRecorder> answers(probes);
    for (int i = 0; i < probes; ++i) {
        // The last path is missing and answers the probe's own error.
        const std::string path = dir.file(fmt::format("file{}.pdf", i));
        // Files 0 to 8 are written; file9.pdf is never created.
        if (i + 1 < probes) {
            testing::write_text_pdf(path);
        }
        CommandCall call = make_call(
            "probe_pdf", fmt::format(R"({{"path": {}}})", json::quote(path)), app, answers[i]);
        ASSERT_TRUE(invoke_handler(call));
    }
    for (int i = 0; i + 1 < probes; ++i) {
        json::Value result = parsed(*answers[i].wait());
        ASSERT_EQ(result.kind, json::Kind::Object);
        // Each result must name its own file, which shows that answers are not crossed between
        // concurrent probes.
        EXPECT_EQ(result.find("fileName")->text, fmt::format("file{}.pdf", i));
        EXPECT_EQ(result.find("pageCount")->unsigned_value, 1u);
        EXPECT_EQ(result.find("textPageCount")->unsigned_value, 1u);
    }
    auto missing = *answers[probes - 1].wait();
    ASSERT_FALSE(missing);
    // The missing file answers an error, not an object.
    EXPECT_TRUE(missing.error().starts_with("Cannot read file: ")) << missing.error();
}

TEST(EngineCommands, CompressAnswersTheResultAndSendsProgress) {
    TempDir dir;
    const std::string input = dir.file("in.pdf");
    const std::string output = dir.file("out.pdf");
    testing::write_text_pdf(input);
    auto app = std::make_shared<RecordingAppHandle>();
    AnswerRecorder answer;
    CommandCall call = make_call("compress_pdf", compress_args(input, output), app, answer);
    ASSERT_TRUE(invoke_handler(call));

    json::Value result = parsed(*answer.wait());
    ASSERT_EQ(result.kind, json::Kind::Object);
    EXPECT_EQ(result.find("outputPath")->text, output);
    // Both sizes are compared with the real files on disk, so the output file must exist.
    EXPECT_EQ(result.find("inputSize")->unsigned_value, std::filesystem::file_size(input));
    EXPECT_EQ(result.find("outputSize")->unsigned_value, std::filesystem::file_size(output));
    const auto events = app->events();
    ASSERT_FALSE(events.empty());
    // The final progress event reports 100 percent. The PDF holds only text, so both image counts
    // are 0.
    EXPECT_EQ(events.back().event, "compress-progress");
    EXPECT_EQ(events.back().payload, R"({"percent":100.0,"currentImage":0,"totalImages":0})");
}

TEST(EngineCommands, CompressAnswersEncryptedPdfUnchanged) {
    TempDir dir;
    const std::string input = dir.file("locked.pdf");
    // The writer hook encrypts the PDF with R6 parameters before it is saved.
    testing::write_text_pdf(input, [](QPDFWriter& w) {
        w.setR6EncryptionParameters("secret", "owner", true, true, true, true, true, true,
                                    qpdf_r3p_full, true);
    });
    auto app = std::make_shared<RecordingAppHandle>();
    AnswerRecorder answer;
    CommandCall call =
        make_call("compress_pdf", compress_args(input, dir.file("out.pdf")), app, answer);
    ASSERT_TRUE(invoke_handler(call));
    // An encrypted input answers the bare error text ENCRYPTED_PDF.
    EXPECT_EQ(*answer.wait(), Result<std::string>(fail("ENCRYPTED_PDF")));
}

// The file system takes a NUL for the end of a path, so such a path would name another file:
// "victim.pdf\0-compressed.pdf" is victim.pdf to the engine.
TEST(EngineCommands, PathsHoldingANulAreRefusedBeforeAnyFileIsTouched) {
    TempDir dir;
    const std::string input = dir.file("in.pdf");
    const std::string victim = dir.file("victim.pdf");
    testing::write_text_pdf(input);
    testing::write_text_pdf(victim);
    // The victim's bytes are kept so that each case can prove nothing wrote to it.
    const std::string victim_bytes = testing::read_file(victim);
    const std::string nul = std::string(1, '\0');
    const std::string nul_victim = victim + nul + "-compressed.pdf";
    // The refusal shows the NUL as \0.
    const auto nul_value = [&](const std::string& path) {
        std::string shown = path;
        shown.replace(shown.find(nul), 1, "\\0");
        return fmt::format(R"(invalid value: string "{}", expected a path without NUL characters)",
                           shown);
    };
    const auto settings = [](const std::string& in, const std::string& out, const char* preset) {
        return fmt::format(
            R"({{"settings": {{"inputPath": {}, "outputPath": {}, "preset": "{}", "ocr": false}}}})",
            json::quote(in), json::quote(out), preset);
    };
    struct Case {
        std::string command;
        std::string args;
        std::string error;
    };
    // The error names the key "settings" even when the NUL sits in a nested field.
    const std::string compress = "invalid args `settings` for command `compress_pdf`: ";
    const std::vector<Case> cases = {
        {"compress_pdf", settings(input, nul_victim, "ultra"), compress + nul_value(nul_victim)},
        {"compress_pdf", settings(input, nul_victim, "none"), compress + nul_value(nul_victim)},
        {"compress_pdf", settings(input + nul + "x", dir.file("out.pdf"), "none"),
         compress + nul_value(input + nul + "x")},
        {"compress_pdf",
         fmt::format(R"({{"settings": [{}, {}, "balanced", false]}})", json::quote(input),
                     json::quote(nul_victim)),
         compress + nul_value(nul_victim)},
        {"probe_pdf", fmt::format(R"({{"path": {}}})", json::quote(nul_victim)),
         "invalid args `path` for command `probe_pdf`: " + nul_value(nul_victim)},
        {"get_output_path",
         fmt::format(R"({{"inputPath": {}, "suffix": "c"}})", json::quote(nul_victim)),
         "invalid args `inputPath` for command `get_output_path`: " + nul_value(nul_victim)},
        {"get_output_path",
         fmt::format(R"({{"inputPath": {}, "suffix": "c\u0000d"}})", json::quote(input)),
         "invalid args `suffix` for command `get_output_path`: " + nul_value("c" + nul + "d")},
    };
    auto app = std::make_shared<RecordingAppHandle>();
    for (const Case& c : cases) {
        AnswerRecorder answer;
        CommandCall call = make_call(c.command, c.args, app, answer);
        ASSERT_TRUE(invoke_handler(call));
        EXPECT_EQ(*answer.wait(), Result<std::string>(fail(c.error))) << c.args;
        // After each case the victim is unchanged and the folder holds only the two input files,
        // so no output was written.
        EXPECT_EQ(testing::read_file(victim), victim_bytes) << c.args;
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            names.push_back(entry.path().filename().string());
        std::ranges::sort(names);
        EXPECT_EQ(names, (std::vector<std::string>{"in.pdf", "victim.pdf"})) << c.args;
    }
    // No progress event was ever sent, so compression never started.
    EXPECT_TRUE(app->events().empty());
}

}  // namespace
}  // namespace velloma
