/*
 * Stops the build unless it targets x86-64, so compiled_arch holds. Also holds the
 * PROCESSOR_IDENTIFIER test and the native_arch entry that runs with the system's probes.
 */
#include "common/utf8.h"
#include "platform/native_arch.h"

namespace velloma::platform {

namespace {

#if defined(__x86_64__) || defined(_M_X64)
constexpr bool targets_x86_64 = true;
#else
constexpr bool targets_x86_64 = false;
#endif
static_assert(targets_x86_64,
              "compiled_arch says x86_64; a build for another target must change it");

}  // namespace

bool processor_identifier_names_arm(const ArchProbes& probes) {
    auto identifier = probes.environment("PROCESSOR_IDENTIFIER");
    if (!identifier || !is_valid_utf8(*identifier))
        return false;
    // Only ASCII capitals are lowered, byte by byte, so "ARMv8 Family 8" is matched by "arm".
    for (char& c : *identifier) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return identifier->find("arm") != std::string::npos;
}

std::string_view native_arch() {
    return native_arch(system_arch_probes());
}

}  // namespace velloma::platform
