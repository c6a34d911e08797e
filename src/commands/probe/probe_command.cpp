/*
 * Reads the path argument, runs the probe job on the blocking pool and answers from the
 * continuation on the task pool, so the command body returns before the probe finishes.
 */
#include "commands/probe/probe_command.h"

#include "commands/blocking_answer.h"
#include "commands/command_args.h"
#include "pdf/probe/probe.h"
#include "records/records_json.h"

namespace velloma {

void run_probe_pdf(CommandCall call, ProbeJob job) {
    auto path = path_argument(call, "path");
    if (!path) {
        answer(call, fail(std::move(path.error())));
        return;
    }
    TaskPools& pools = call.app->pools();
    // Once the argument has been read, the call lives only in the continuation, which is the one
    // place that answers it.
    pools.run_blocking<Result<ProbeResult>>(
        [job = std::move(job), path = std::move(*path)]() { return job(path); },
        [call = std::move(call)](TaskOutcome<Result<ProbeResult>> outcome) mutable {
            answer_blocking_outcome(call, std::move(outcome),
                                    "Probe task failed: ", write_probe_result);
        });
}

void probe_pdf_command(CommandCall call) {
    run_probe_pdf(std::move(call), probe_blocking_task);
}

}  // namespace velloma
