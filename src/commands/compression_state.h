#pragma once

#include <memory>

#include "pdf/job/cancel_flag.h"

namespace velloma {

// Managed state of the compression commands. The flag is shared with every running job, so
// a job may outlive the command that started it.
struct CompressionState {
    std::shared_ptr<CancelFlag> cancel_flag = std::make_shared<CancelFlag>();
};

}  // namespace velloma
