/*
 * Tests drive the compress_pdf, cancel_compression and probe_pdf handlers through a
 * RecordingAppHandle, handing each run a job callable in place of the real work so the test
 * controls its timing and outcome. Every call is built with make_call and answered into an
 * AnswerRecorder, whose wait() the tests block on for the handler's reply. GatedJob holds a job in
 * mid-run with two promises, so a test can check the handler returned before answering, or slip a
 * cancel in while the job waits. The tests cover these cases: cancels reach only jobs started
 * before them; bad arguments never start a job or touch CompressionState's cancel_flag; thrown
 * exceptions become error answers.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "commands/compress/compress_commands.h"
#include "commands/probe/probe_command.h"
#include "pdf/job/preset_context.h"
#include "recording_app_handle.h"
#include "records/records_json.h"

namespace velloma {
namespace {

using testing::AnswerRecorder;
using testing::make_call;
using testing::RecordingAppHandle;

// Minimal valid compress arguments, reused by every compress test; the unmanaged-state test also
// passes them to cancel_compression.
constexpr const char* settings_args =
    R"({"settings": {"inputPath": "in.pdf", "outputPath": "out.pdf", "preset": "none",
        "ocr": false}})";

// Fixed result whose serialized form the tests compare against: outputSize 10, inputSize 20,
// duration 0.5, imagesProcessed 1, imagesConvertedToGrayscale 0, and the four optional fields left
// empty, which the OCR test shows are left out of the JSON.
CompressResult sample_result() {
    return CompressResult{"out.pdf", 10,           20,           0.5,          1,
                          0,         std::nullopt, std::nullopt, std::nullopt, std::nullopt};
}

// A job that reports it started, then waits for its gate and polls the token once.
struct GatedJob {
    // Set by the job on entry, so the test knows the job is running before it inspects the
    // recorder or sends a cancel; a second run of the same job would set it twice and throw.
    std::promise<void> started;
    // The test sets this to let the job go on to its token check.
    std::promise<void> gate;

    // The lambda captures this, so the GatedJob must outlive the run; each test keeps it alive
    // until the answer has been waited for.
    CompressJob job() {
        return [this](CompressSettings, std::shared_ptr<EventEmitter>,
                      CancelToken token) -> Result<CompressResult> {
            started.set_value();
            // Bounded, so a failing test ends instead of hanging in the pool.
            gate.get_future().wait_for(std::chrono::seconds(30));
            // The token is read only after the gate opens, so a cancel sent while the job waits is
            // what this check sees.
            if (token.cancelled()) {
                return fail(compression_cancelled_text);
            }
            return sample_result();
        };
    }
};

// Sends cancel_compression straight to its handler and blocks for the answer; "null" is the
// success reply.
Result<std::string> call_cancel(const std::shared_ptr<AppHandle>& app) {
    AnswerRecorder recorder;
    CommandCall call = make_call("cancel_compression", "{}", app, recorder);
    cancel_compression_command(std::move(call));
    return *recorder.wait();
}

TEST(CompressCommand, ReturnsAtOnceAndAnswersTheResultLater) {
    auto app = std::make_shared<RecordingAppHandle>();
    GatedJob job;
    AnswerRecorder recorder;
    // The handler returns before the job finishes, which is why the recorder is still unanswered
    // while the job sits at its gate.
    run_compress_pdf(make_call("compress_pdf", settings_args, app, recorder), job.job());
    job.started.get_future().wait();
    EXPECT_FALSE(recorder.answered());
    job.gate.set_value();
    EXPECT_EQ(*recorder.wait(), Result<std::string>(write_compress_result(sample_result())));
}

// Cancel, then a new compress at once: the old job's next poll still sees the cancel, and
// the new job is not ended by it even though it cleared the flag.
TEST(CompressCommand, CancelEndsOnlyJobsStartedBeforeIt) {
    auto app = std::make_shared<RecordingAppHandle>();
    GatedJob old_job;
    GatedJob new_job;
    AnswerRecorder old_answer;
    AnswerRecorder new_answer;

    run_compress_pdf(make_call("compress_pdf", settings_args, app, old_answer), old_job.job());
    old_job.started.get_future().wait();
    // The cancel lands while the old job is blocked at its gate, before it has polled its token.
    EXPECT_EQ(call_cancel(app), Result<std::string>("null"));
    run_compress_pdf(make_call("compress_pdf", settings_args, app, new_answer), new_job.job());
    new_job.started.get_future().wait();
    // The flag is already lowered here, so the old job's cancelled answer below cannot come from
    // reading the flag at poll time.
    EXPECT_FALSE(app->state<CompressionState>()->cancel_flag->raised());

    old_job.gate.set_value();
    EXPECT_EQ(*old_answer.wait(), Result<std::string>(fail(compression_cancelled_text)));
    new_job.gate.set_value();
    EXPECT_EQ(*new_answer.wait(), Result<std::string>(write_compress_result(sample_result())));
}

TEST(CompressCommand, CancelGetsThroughWhileManyJobsRun) {
    // The loop below waits until all sixteen jobs are running at once even though task_threads is
    // two, and the cancel must then be answered while every job is still polling.
    auto app = std::make_shared<RecordingAppHandle>(TaskPools::Options{.task_threads = 2});
    constexpr int jobs = 16;
    std::atomic<int> running = 0;
    CompressJob polling = [&](CompressSettings, std::shared_ptr<EventEmitter>,
                              CancelToken token) -> Result<CompressResult> {
        ++running;
        // 30,000 one-millisecond polls bound each job to about 30 s, so a lost cancel shows up as
        // "never cancelled" instead of a hang.
        for (int poll = 0; poll < 30'000; ++poll) {
            if (token.cancelled()) {
                return fail(compression_cancelled_text);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return fail("never cancelled");
    };
    std::vector<AnswerRecorder> answers(jobs);
    for (auto& answer : answers) {
        run_compress_pdf(make_call("compress_pdf", settings_args, app, answer), polling);
    }
    while (running < jobs) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    AnswerRecorder cancel;
    CommandCall call = make_call("cancel_compression", "{}", app, cancel);
    // Unlike call_cancel, this routes the call by its command name.
    ASSERT_TRUE(invoke_handler(call));
    EXPECT_EQ(*cancel.wait(), Result<std::string>("null"));
    for (auto& answer : answers) {
        EXPECT_EQ(*answer.wait(), Result<std::string>(fail(compression_cancelled_text)));
    }
}

TEST(CompressCommand, PassesJobErrorsThroughAndWrapsEscapingFaults) {
    auto app = std::make_shared<RecordingAppHandle>();
    struct Case {
        CompressJob job;
        std::string answer;
    };
    // A job's own failure passes through unchanged; a std::exception is wrapped with its what()
    // text; any other thrown value gets the "unknown exception" text.
    const Case cases[] = {
        {[](auto, auto, auto) -> Result<CompressResult> { return fail("ENCRYPTED_PDF"); },
         "ENCRYPTED_PDF"},
        {[](auto, auto, auto) -> Result<CompressResult> { throw std::runtime_error("bad"); },
         "Compression task failed: the work item ended with an exception: bad"},
        {[](auto, auto, auto) -> Result<CompressResult> { throw 5; },
         "Compression task failed: the work item ended with an unknown exception"},
    };
    for (const Case& c : cases) {
        AnswerRecorder recorder;
        run_compress_pdf(make_call("compress_pdf", settings_args, app, recorder), c.job);
        EXPECT_EQ(*recorder.wait(), Result<std::string>(fail(c.answer)));
    }
    // The command goes on working after a fault.
    AnswerRecorder recorder;
    run_compress_pdf(make_call("compress_pdf", settings_args, app, recorder),
                     [](auto, auto, auto) -> Result<CompressResult> { return sample_result(); });
    EXPECT_EQ(*recorder.wait(), Result<std::string>(write_compress_result(sample_result())));
}

// The interface learns the file was saved without a text layer, and why.
TEST(CompressCommand, AnswersTheOcrFailureWithTheResult) {
    auto app = std::make_shared<RecordingAppHandle>();
    AnswerRecorder recorder;
    run_compress_pdf(make_call("compress_pdf", settings_args, app, recorder),
                     [](auto, auto, auto) -> Result<CompressResult> {
                         CompressResult result = sample_result();
                         result.ocrError = "OCR: save image failed: Not a directory";
                         return result;
                     });
    // Keys follow the struct's field order, and only the one optional field that is set, ocrError,
    // appears.
    EXPECT_EQ(*recorder.wait(),
              Result<std::string>(
                  R"({"outputPath":"out.pdf","outputSize":10,"inputSize":20,"duration":0.5,)"
                  R"("imagesProcessed":1,"imagesConvertedToGrayscale":0,)"
                  R"("ocrError":"OCR: save image failed: Not a directory"})"));
}

TEST(CompressCommand, RefusesBadArgumentsWithoutStartingAJobOrTouchingTheFlag) {
    auto app = std::make_shared<RecordingAppHandle>();
    // The flag starts raised with one cancel counted; after the bad calls it must still be raised
    // with a count of one, so argument failures neither clear nor raise it.
    auto flag = app->state<CompressionState>()->cancel_flag;
    flag->raise();
    // Missing settings, settings of the wrong type, and settings without the required preset
    // field.
    const std::pair<const char*, const char*> cases[] = {
        {"{}",
         "invalid args `settings` for command `compress_pdf`: command compress_pdf missing "
         "required key settings"},
        {R"({"settings": 5})",
         "invalid args `settings` for command `compress_pdf`: invalid type: integer `5`, "
         "expected struct CompressSettings"},
        {R"({"settings": {"inputPath": "a", "outputPath": "b", "ocr": true}})",
         "invalid args `settings` for command `compress_pdf`: missing field `preset`"},
    };
    bool job_ran = false;
    CompressJob job = [&](auto, auto, auto) -> Result<CompressResult> {
        job_ran = true;
        return sample_result();
    };
    for (const auto& [args, text] : cases) {
        AnswerRecorder recorder;
        run_compress_pdf(make_call("compress_pdf", args, app, recorder), job);
        EXPECT_EQ(*recorder.wait(), Result<std::string>(fail(text))) << args;
    }
    EXPECT_FALSE(job_ran);
    EXPECT_TRUE(flag->raised());
    EXPECT_EQ(flag->cancels(), 1u);
}

TEST(CompressCommand, AnswersAnErrorWhenTheStateIsNotManaged) {
    // A handle with no CompressionState managed; both commands must answer an error naming the
    // state and the command rather than fail to answer.
    struct BareApp : AppHandle {
        Status emit(std::string_view, std::string_view) override { return {}; }
    };
    auto app = std::make_shared<BareApp>();
    for (const char* name : {"compress_pdf", "cancel_compression"}) {
        AnswerRecorder recorder;
        CommandCall call = make_call(name, settings_args, app, recorder);
        // The handler is still found by name; the missing state only shows up in the answer.
        ASSERT_TRUE(invoke_handler(call));
        EXPECT_EQ(*recorder.wait(),
                  Result<std::string>(fail(fmt::format(
                      "state `CompressionState` is not managed for command `{}`", name))));
    }
}

// A successful probe is serialized with write_probe_result, a job's failure passes through, a
// thrown exception is wrapped with the "Probe task failed" prefix, and a non-string path is
// refused before the job runs, which ADD_FAILURE would catch.
TEST(ProbeCommand, MapsTheProbeOutcome) {
    auto app = std::make_shared<RecordingAppHandle>();
    ProbeResult probe;
    probe.pageCount = 3;
    probe.filePath = "a.pdf";
    struct Case {
        const char* args;
        ProbeJob job;
        Result<std::string> answer;
    };
    const Case cases[] = {
        {R"({"path": "a.pdf"})",
         [&](std::string path) -> Result<ProbeResult> {
             EXPECT_EQ(path, "a.pdf");
             return probe;
         },
         write_probe_result(probe)},
        {R"({"path": "a.pdf"})",
         [](std::string) -> Result<ProbeResult> { return fail("Cannot read file: gone"); },
         fail("Cannot read file: gone")},
        {R"({"path": "a.pdf"})",
         [](std::string) -> Result<ProbeResult> { throw std::runtime_error("oops"); },
         fail("Probe task failed: the work item ended with an exception: oops")},
        {R"({"path": 5})",
         [](std::string) -> Result<ProbeResult> {
             ADD_FAILURE() << "probe ran";
             return ProbeResult{};
         },
         fail("invalid args `path` for command `probe_pdf`: invalid type: integer `5`, "
              "expected a string")},
    };
    // Each case gets its own recorder, so one answer cannot be mistaken for another's.
    for (const Case& c : cases) {
        AnswerRecorder recorder;
        run_probe_pdf(make_call("probe_pdf", c.args, app, recorder), c.job);
        EXPECT_EQ(*recorder.wait(), c.answer) << c.args;
    }
}

}  // namespace
}  // namespace velloma
