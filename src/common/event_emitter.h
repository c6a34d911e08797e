#pragma once

#include <string_view>

#include "common/result.h"

namespace velloma {

// What the engine needs of the application: emitting a named event with a JSON payload to
// the interface's listeners. Emission can fail (a closing window); callers decide whether
// that matters.
class EventEmitter {
  public:
    virtual ~EventEmitter() = default;
    virtual Status emit(std::string_view event, std::string_view payload_json) = 0;
};

}  // namespace velloma
