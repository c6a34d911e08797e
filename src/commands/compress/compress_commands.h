#pragma once

#include <functional>
#include <memory>

#include "commands/command_call.h"
#include "common/event_emitter.h"
#include "common/result.h"
#include "pdf/job/cancel_flag.h"
#include "records/compress_records.h"

namespace velloma {

// The blocking work of compress_pdf, given so tests can stand in for the engine.
using CompressJob = std::function<Result<CompressResult>(
    CompressSettings, std::shared_ptr<EventEmitter>, CancelToken)>;

// Reads `settings`, starts the job on the blocking pool with a token that only a later
// cancel ends, and answers its CompressResult, its error text unchanged, or
// "Compression task failed: {}" when the work item itself failed.
void run_compress_pdf(CommandCall call, CompressJob job);
void compress_pdf_command(CommandCall call);

// Cancels every job started before it; answers null at once.
void cancel_compression_command(CommandCall call);

}  // namespace velloma
