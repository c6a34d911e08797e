#include <windows.h>

#include "platform/environment.h"
#include "platform/native_arch.h"

namespace velloma::platform {

namespace {

constexpr std::uint16_t arm64_machine = 0xAA64;  // IMAGE_FILE_MACHINE_ARM64
// Fixed: it does not follow the system's own Windows folder.
constexpr const wchar_t* arm64_system_folder = L"C:\\Windows\\SysArm64";

}  // namespace

// IsWow64Process2 is imported, so the loader binds it when the program starts (Windows 10
// and later have it).
ArchProbes system_arch_probes() {
    return ArchProbes{
        .read_file = [](const std::filesystem::path&) -> std::optional<std::string> {
            return std::nullopt;
        },
        .environment = environment_variable,
        .exists =
            [](const std::filesystem::path& path) {
                return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
            },
        .native_machine = []() -> std::optional<std::uint16_t> {
            USHORT process = 0;
            USHORT native = 0;
            if (!::IsWow64Process2(::GetCurrentProcess(), &process, &native))
                return std::nullopt;
            return native;
        },
    };
}

std::string_view native_arch(const ArchProbes& probes) {
    if (probes.native_machine() == arm64_machine)
        return "arm64";
    if (processor_identifier_names_arm(probes))
        return "arm64";
    return "x86_64";
}

bool native_build_is_arm64(const ArchProbes& probes) {
    return probes.exists(arm64_system_folder) || processor_identifier_names_arm(probes);
}

}  // namespace velloma::platform
