/*
 * Tests native_arch and native_build_is_arm64 against described machines and against the real
 * system probes. Machine turns a description into an ArchProbes whose callbacks answer from its
 * own fields, so each table row fixes what IsWow64Process2 reports, the environment and which
 * paths exist. The rows show that the machine answer and the processor identifier decide the
 * native architecture, while the ARM64 build choice also looks for the SysArm64 folder.
 */
#include <map>
#include <set>

#include "platform/native_arch.h"
#include "windows_test_support.h"

namespace velloma::platform {
namespace {

// The machine values the system call reports for ARM64 and for x86-64.
constexpr std::uint16_t arm64 = 0xAA64, amd64 = 0x8664;
const std::wstring sys_arm64 = L"C:\\Windows\\SysArm64";

// A machine as the probes see it: what IsWow64Process2 reports (none: the call failed), the
// environment, and the paths that exist.
struct Machine {
    std::optional<std::uint16_t> native;
    std::map<std::string, std::string> environment;
    std::set<std::wstring> paths;

    // The callbacks capture this, so the returned probes must not outlive the Machine; each loop
    // turn uses them within its own case.
    ArchProbes probes() const {
        return ArchProbes{
            .read_file = [](const std::filesystem::path&) -> std::optional<std::string> {
                // Any read marks the test failed but still answers nullopt, so the remaining
                // checks stay meaningful.
                ADD_FAILURE() << "no file is read on Windows";
                return std::nullopt;
            },
            .environment = [this](const char* name) -> std::optional<std::string> {
                auto it = environment.find(name);
                if (it == environment.end())
                    return std::nullopt;
                return it->second;
            },
            .exists = [this](const std::filesystem::path& p) { return paths.contains(p.native()); },
            .native_machine = [this] { return native; },
        };
    }
};

struct ArchCase {
    const char* what;
    Machine machine;
    std::string_view native_arch;
    bool arm64_build;
};

TEST(NativeArch, AnswersFromTheSystemCallThenTheProcessorIdentifier) {
    const std::map<std::string, std::string> intel = {
        {"PROCESSOR_IDENTIFIER", "Intel64 Family 6 Model 154 Stepping 3, GenuineIntel"}};
    const std::map<std::string, std::string> arm_caps = {
        {"PROCESSOR_IDENTIFIER", "ARMv8 (64-bit) Family 8 Model D4B Revision 0, Qualcomm"}};
    // In these rows, native is arm64 when the call says ARM64, or when the identifier holds arm in
    // any case, even inside Charming; an identifier that is not valid UTF-8 counts as absent. The
    // build is arm64 where the identifier holds arm or the folder exists; the call's ARM64 answer
    // alone is not enough.
    const ArchCase cases[] = {
        {"x86-64 machine", {amd64, intel, {}}, "x86_64", false},
        {"this build emulated on ARM64", {arm64, {}, {sys_arm64}}, "arm64", true},
        {"the call fails, identifier in capitals", {std::nullopt, arm_caps, {}}, "arm64", true},
        {"the call fails, no identifier", {std::nullopt, {}, {}}, "x86_64", false},
        {"arm inside a longer word",
         {amd64, {{"PROCESSOR_IDENTIFIER", "Charming CPU"}}, {}},
         "arm64",
         true},
        {"identifier not valid UTF-8",
         {std::nullopt, {{"PROCESSOR_IDENTIFIER", "ARM\xff"}}, {}},
         "x86_64",
         false},
        // The two tests can disagree: the folder is looked for only by the download choice.
        {"ARM64 with Windows on another drive", {arm64, {}, {}}, "arm64", false},
        {"the folder without the machine", {amd64, intel, {sys_arm64}}, "x86_64", true},
    };
    for (const ArchCase& c : cases) {
        SCOPED_TRACE(c.what);
        const ArchProbes probes = c.machine.probes();
        EXPECT_EQ(native_arch(probes), c.native_arch);
        EXPECT_EQ(native_build_is_arm64(probes), c.arm64_build);
    }
}

// Wine runs x86-64 programs only: the real probes can show the x86-64 answers, never ARM64.
TEST(NativeArch, TheRealProbesCallIsWow64Process2AndReadTheEnvironment) {
    const ArchProbes probes = system_arch_probes();
    // The real call must report x86-64, matching both native_arch and the compiled architecture.
    EXPECT_EQ(probes.native_machine(), amd64);
    EXPECT_EQ(native_arch(), "x86_64");
    EXPECT_EQ(compiled_arch, "x86_64");

    ::SetEnvironmentVariableW(L"VELLOMA_TEST_IDENTIFIER", L"ARMv8 é");
    EXPECT_EQ(probes.environment("VELLOMA_TEST_IDENTIFIER"), "ARMv8 é");
    // A lone high surrogate cannot become UTF-8, so the probe must report the variable as absent
    // rather than as a replaced text.
    const wchar_t broken[] = {L'A', wchar_t(0xD800), L'\0'};
    ::SetEnvironmentVariableW(L"VELLOMA_TEST_IDENTIFIER", broken);
    EXPECT_EQ(probes.environment("VELLOMA_TEST_IDENTIFIER"), std::nullopt);
    ::SetEnvironmentVariableW(L"VELLOMA_TEST_IDENTIFIER", L"");
    // An empty value is still present and gives an empty string, whereas removing the variable
    // with nullptr gives nullopt.
    EXPECT_EQ(probes.environment("VELLOMA_TEST_IDENTIFIER"), "");
    ::SetEnvironmentVariableW(L"VELLOMA_TEST_IDENTIFIER", nullptr);
    EXPECT_EQ(probes.environment("VELLOMA_TEST_IDENTIFIER"), std::nullopt);

    windows_test::Scratch scratch;
    // exists answers from the file system: the scratch folder is there, a name under it is not.
    EXPECT_TRUE(probes.exists(scratch.path()));
    EXPECT_FALSE(probes.exists(scratch / L"missing"));
}

}  // namespace
}  // namespace velloma::platform
