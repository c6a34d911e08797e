/*
 * Serialises a progress record and emits it as the compress-progress event, ignoring whether the
 * emission succeeded.
 */
#include "pdf/job/progress.h"

#include "records/records_json.h"

namespace velloma {

void emit_compress_progress(EventEmitter& app, const CompressProgress& progress) {
    std::string payload;
    payload.reserve(128);
    write_compress_progress(payload, progress);
    (void)app.emit(compress_progress_event, payload);
}

}  // namespace velloma
