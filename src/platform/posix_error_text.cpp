/*
 * Returns the text of a std::error_code, as given by its category's message.
 */
#include "platform/error_text.h"

namespace velloma::platform {

std::string error_code_text(const std::error_code& error) {
    return error.message();
}

}  // namespace velloma::platform
