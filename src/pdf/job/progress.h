#pragma once

#include "common/event_emitter.h"
#include "records/compress_records.h"

namespace velloma {

inline constexpr const char* compress_progress_event = "compress-progress";

// Every progress event of a job goes through here; a failed emission is ignored.
void emit_compress_progress(EventEmitter& app, const CompressProgress& progress);

}  // namespace velloma
