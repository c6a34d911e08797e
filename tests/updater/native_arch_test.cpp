/*
 * Tests the architecture probes against a fake machine whose files, environment variables and
 * existing paths are plain maps and a set, so each detection path can be tried alone. native_arch
 * reports arm64 when the kernel arch file, the CPU identification register or PROCESSOR_IDENTIFIER
 * says so; native_build_is_arm64 asks the aarch64 loader and the identifier but not the kernel
 * file.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "platform/native_arch.h"

using velloma::platform::ArchProbes;
using velloma::platform::native_arch;
using velloma::platform::native_build_is_arm64;

namespace {

struct FakeMachine {
    std::map<std::string, std::string> files;
    std::map<std::string, std::string> environment;
    std::set<std::string> paths;

    // The lambdas capture this, so the probes must not outlive the FakeMachine they came from.
    ArchProbes probes() const {
        return ArchProbes{
            .read_file = [this](const std::filesystem::path& p) -> std::optional<std::string> {
                // Keys are path strings, so a probe finds a file only when it asks with exactly
                // the spelling used in the cases below.
                auto it = files.find(p.string());
                if (it == files.end())
                    return std::nullopt;
                return it->second;
            },
            .environment = [this](const char* name) -> std::optional<std::string> {
                auto it = environment.find(name);
                if (it == environment.end())
                    return std::nullopt;
                return it->second;
            },
            .exists = [this](const std::filesystem::path& p) { return paths.contains(p.string()); },
            .native_machine = {},  // a Windows probe: never asked on Linux
        };
    }
};

const std::string kernel_arch = "/proc/sys/kernel/arch";
const std::string midr = "/sys/devices/system/cpu/cpu0/regs/identification/midr_el1";
const std::string loader = "/lib/ld-linux-aarch64.so.1";

}  // namespace

TEST(NativeArch, EachTestInTurnCanFindArm64) {
    struct Case {
        const char* what;
        FakeMachine machine;
        const char* expected;
    };
    // The register's mere presence outweighs a kernel file saying x86_64, and the identifier match
    // ignores case and word edges (Charming counts), while an identifier that is not valid UTF-8
    // gives no match.
    const Case cases[] = {
        {"plain x86-64 machine",
         {{{kernel_arch, "x86_64\n"}}, {{"PROCESSOR_IDENTIFIER", "Intel64 Family 6"}}, {}},
         "x86_64"},
        {"kernel says aarch64", {{{kernel_arch, "aarch64\n"}}, {}, {}}, "arm64"},
        {"kernel file unreadable, ARM cpu register present", {{}, {}, {midr}}, "arm64"},
        {"kernel says x86_64 yet the register is there",
         {{{kernel_arch, "x86_64\n"}}, {}, {midr}},
         "arm64"},
        {"identifier in capitals",
         {{}, {{"PROCESSOR_IDENTIFIER", "ARMv8 (64-bit) Family 8"}}, {}},
         "arm64"},
        {"arm inside a longer word", {{}, {{"PROCESSOR_IDENTIFIER", "Charming CPU"}}, {}}, "arm64"},
        {"identifier not valid UTF-8", {{}, {{"PROCESSOR_IDENTIFIER", "ARM\xff"}}, {}}, "x86_64"},
        {"nothing readable at all", {}, "x86_64"},
        {"the loader alone does not count here", {{}, {}, {loader}}, "x86_64"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(native_arch(c.machine.probes()), c.expected) << c.what;
    }
}

TEST(NativeArch, NativeBuildLooksForTheArm64LoaderThenTheIdentifier) {
    FakeMachine with_loader{{}, {}, {loader}};
    FakeMachine arm_identifier{{}, {{"PROCESSOR_IDENTIFIER", "ARMv8"}}, {}};
    FakeMachine kernel_only{{{kernel_arch, "aarch64\n"}}, {}, {}};
    FakeMachine intel{{}, {{"PROCESSOR_IDENTIFIER", "AMD64 Family 25"}}, {}};
    EXPECT_TRUE(native_build_is_arm64(with_loader.probes()));
    EXPECT_TRUE(native_build_is_arm64(arm_identifier.probes()));
    // The two detections can disagree; this one does not ask the kernel.
    EXPECT_FALSE(native_build_is_arm64(kernel_only.probes()));
    EXPECT_FALSE(native_build_is_arm64(intel.probes()));
}

// Runs the real probes, so it can only check that the answer is one of the two names, not which
// one.
TEST(NativeArch, ThisMachineAnswersOneOfTheTwoNames) {
    const std::string_view arch = native_arch();
    EXPECT_TRUE(arch == "x86_64" || arch == "arm64") << arch;
}
