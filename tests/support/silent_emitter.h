#pragma once

#include "common/event_emitter.h"

namespace velloma::testing {

// Takes every event and keeps none.
class SilentEmitter : public EventEmitter {
  public:
    Status emit(std::string_view, std::string_view) override { return {}; }
};

}  // namespace velloma::testing
