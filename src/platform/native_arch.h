#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velloma::platform {

// The architecture this build targets.
inline constexpr std::string_view compiled_arch = "x86_64";

// What the architecture tests look at, injected so every branch can be tried on any machine.
struct ArchProbes {
    std::function<std::optional<std::string>(const std::filesystem::path&)> read_file;
    std::function<std::optional<std::string>(const char* name)> environment;
    std::function<bool(const std::filesystem::path&)> exists;
    // Windows: the native machine IsWow64Process2 reports (IMAGE_FILE_MACHINE_*), none when
    // the call fails.
    std::function<std::optional<std::uint16_t>()> native_machine;
};

ArchProbes system_arch_probes();

// Whether PROCESSOR_IDENTIFIER is set, valid UTF-8 and, lower-cased, holds "arm" anywhere.
bool processor_identifier_names_arm(const ArchProbes& probes);

// The machine's native processor, "arm64" or "x86_64"; it never fails, a failed test only
// moves on to the next one. An x86-64 build under emulation on ARM64 answers "arm64".
// Windows: IsWow64Process2's native machine, then PROCESSOR_IDENTIFIER.
std::string_view native_arch(const ArchProbes& probes);
std::string_view native_arch();

// Whether the native build to offer is the ARM64 one. A different, looser test than
// native_arch: it looks for the ARM64 system files instead of asking the kernel (Windows:
// the folder C:\Windows\SysArm64), then PROCESSOR_IDENTIFIER.
bool native_build_is_arm64(const ArchProbes& probes);

}  // namespace velloma::platform
