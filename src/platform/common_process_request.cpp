/*
 * Refuses a process request whose program or any argument holds a NUL byte. The program is checked
 * first, so its error is the one returned when both do.
 */
#include <algorithm>

#include "platform/process_runner.h"

namespace velloma::platform {

Status check_process_request(const ProcessRequest& request) {
    const auto holds_nul = [](const std::string& text) {
        return text.find('\0') != std::string::npos;
    };
    if (holds_nul(request.program))
        return fail(nul_in_program_text);
    if (std::any_of(request.arguments.begin(), request.arguments.end(), holds_nul))
        return fail(nul_in_argument_text);
    return {};
}

}  // namespace velloma::platform
