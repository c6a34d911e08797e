/*
 * Turns an error code into text, using the system's own message for Win32 system-category codes.
 */
#include "platform/error_text.h"
#include "platform/windows_text.h"

namespace velloma::platform {

std::string error_code_text(const std::error_code& error) {
    if (error.category() == std::system_category())
        return windows::system_error_text(static_cast<unsigned long>(error.value()));
    return error.message();
}

}  // namespace velloma::platform
