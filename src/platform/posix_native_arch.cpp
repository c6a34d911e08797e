/*
 * Decides whether the machine is arm64 or x86_64 through ArchProbes, a set of file, environment
 * and existence checks; system_arch_probes fills it with real filesystem calls. native_arch tries
 * the kernel's arch file, then an arm64 CPU register file, then processor_identifier_names_arm,
 * and otherwise answers x86_64. native_build_is_arm64 instead looks for the arm64 dynamic loader.
 */
#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/environment.h"
#include "platform/native_arch.h"

namespace velloma::platform {

namespace {

// Emulators answer uname() with the guest architecture; this file shows the host kernel's.
constexpr const char* kernel_arch_file = "/proc/sys/kernel/arch";
// The existence of this register file alone is taken to mean arm64.
constexpr const char* arm64_cpu_register =
    "/sys/devices/system/cpu/cpu0/regs/identification/midr_el1";
constexpr const char* arm64_loader = "/lib/ld-linux-aarch64.so.1";

// Strips trailing newlines, carriage returns and spaces, so "aarch64\n" read from the file
// compares equal to "aarch64".
std::string_view trim_line_end(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.remove_suffix(1);
    return text;
}

}  // namespace

ArchProbes system_arch_probes() {
    return ArchProbes{
        .read_file = [](const std::filesystem::path& path) -> std::optional<std::string> {
            std::ifstream in(path, std::ios::binary);
            if (!in)
                return std::nullopt;
            std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            // bad() flags a real read error; reaching end of file only sets eof, which is expected
            // here.
            if (in.bad())
                return std::nullopt;
            return text;
        },
        .environment = environment_variable,
        .exists =
            [](const std::filesystem::path& path) {
                std::error_code ec;
                // symlink_status does not follow links, so a dangling link still counts as
                // existing, while any error counts as absent.
                return std::filesystem::symlink_status(path, ec).type() !=
                           std::filesystem::file_type::not_found &&
                       !ec;
            },
        .native_machine = []() -> std::optional<std::uint16_t> { return std::nullopt; },
    };
}

std::string_view native_arch(const ArchProbes& probes) {
    if (auto kernel = probes.read_file(kernel_arch_file)) {
        if (trim_line_end(*kernel) == "aarch64")
            return "arm64";
    }
    if (probes.exists(arm64_cpu_register))
        return "arm64";
    if (processor_identifier_names_arm(probes))
        return "arm64";
    return "x86_64";
}

bool native_build_is_arm64(const ArchProbes& probes) {
    return probes.exists(arm64_loader) || processor_identifier_names_arm(probes);
}

}  // namespace velloma::platform
