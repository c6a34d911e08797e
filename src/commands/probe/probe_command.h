#pragma once

#include <functional>
#include <string>

#include "commands/command_call.h"
#include "common/result.h"
#include "records/compress_records.h"

namespace velloma {

// The blocking work of probe_pdf, given so tests can stand in for the engine.
using ProbeJob = std::function<Result<ProbeResult>(std::string)>;

// Reads `path`, probes on the blocking pool and answers the ProbeResult, the probe's error
// text unchanged, or "Probe task failed: {}" when the work item itself failed.
void run_probe_pdf(CommandCall call, ProbeJob job);
void probe_pdf_command(CommandCall call);

}  // namespace velloma
