/*
 * Implements compress_pdf and cancel_compression, which share one CancelFlag held in the managed
 * CompressionState. compress_pdf checks the state and settings on the calling thread and answers
 * at once on any error. Otherwise it runs the job on the blocking pool and answers from the
 * completion callback. cancel_compression raises the flag and answers null immediately, without
 * waiting for the job.
 */
#include "commands/compress/compress_commands.h"

#include "commands/blocking_answer.h"
#include "commands/command_args.h"
#include "common/command_errors.h"
#include "pdf/job/compress_job.h"
#include "records/records_json.h"

namespace velloma {

namespace {

constexpr std::string_view settings_key = "settings";
constexpr std::string_view state_type_name = "CompressionState";

// A missing key returns required_argument's text unchanged; settings that fail read_settings_value
// are wrapped with the key and command name.
Result<CompressSettings> settings_argument(const CommandCall& call) {
    auto value = required_argument(call, settings_key);
    if (!value) {
        return fail(std::move(value.error()));
    }
    auto settings = read_settings_value(**value);
    if (!settings) {
        return fail(invalid_args_text(settings_key, call.name, settings.error()));
    }
    return settings;
}

}  // namespace

// The job is a parameter, so another body can run here; compress_pdf_command passes
// compress_blocking_task.
void run_compress_pdf(CommandCall call, CompressJob job) {
    auto state = managed_state<CompressionState>(call, state_type_name);
    if (!state) {
        answer(call, fail(std::move(state.error())));
        return;
    }
    auto settings = settings_argument(call);
    if (!settings) {
        answer(call, fail(std::move(settings.error())));
        return;
    }
    const std::shared_ptr<CancelFlag>& flag = (*state)->cancel_flag;
    // The token pairs the shared flag with the value clear_for_new_job returns for this job, and
    // it is captured by value into the work.
    CancelToken token(flag, flag->clear_for_new_job());
    // The job receives the handle only as an EventEmitter. It is copied before call is moved into
    // the completion callback below.
    std::shared_ptr<EventEmitter> app = call.app;
    TaskPools& pools = call.app->pools();
    // The work holds the job, settings, emitter and token. The call and its responder move into
    // the completion callback, so the answer goes out from there.
    pools.run_blocking<Result<CompressResult>>(
        [job = std::move(job), settings = std::move(*settings), app = std::move(app), token]() {
            return job(settings, app, token);
        },
        [call = std::move(call)](TaskOutcome<Result<CompressResult>> outcome) mutable {
            // Three outcomes are possible. A failed work item gets the "Compression task failed: "
            // prefix, an error from the job passes through unchanged, and a result is written as
            // JSON.
            answer_blocking_outcome(call, std::move(outcome),
                                    "Compression task failed: ", write_compress_result);
        });
}

void compress_pdf_command(CommandCall call) {
    run_compress_pdf(std::move(call), compress_blocking_task);
}

void cancel_compression_command(CommandCall call) {
    auto state = managed_state<CompressionState>(call, state_type_name);
    if (!state) {
        answer(call, fail(std::move(state.error())));
        return;
    }
    (*state)->cancel_flag->raise();
    // "null" is the JSON text of the answer. It goes out as soon as the flag is raised, not when
    // the running job stops.
    answer(call, std::string("null"));
}

}  // namespace velloma
