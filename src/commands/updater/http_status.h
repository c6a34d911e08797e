#pragma once

#include <string>

namespace velloma::updater {

// The code, one space and its standard reason phrase ("404 Not Found"), or
// "<unknown status code>" in place of the phrase for a code without one.
std::string status_text(long code);

}  // namespace velloma::updater
