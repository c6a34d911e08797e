/*
 * Tests run_process, which starts a program with arguments, a time limit and a stop token. It
 * returns a ProcessOutcome holding both captured streams, how the process ended and a code, or an
 * error text when the program cannot start. Most cases go through /bin/sh -c via run_sh, so the
 * script decides how the child behaves. They cover large output on both streams, the descriptors
 * the child inherits, refusing embedded NULs, signals, timeouts that must also end grandchildren,
 * stop requests and missing programs. The last suite checks how windows_command_line quotes
 * arguments into one line.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/process_command_line.h"
#include "platform/process_runner.h"

namespace velloma::platform {
namespace {

using namespace std::chrono_literals;

// Defaults to a one-minute limit and a default-constructed token that can never be stopped, so
// only tests that pass their own limit or token reach those paths.
Result<ProcessOutcome> run_sh(const std::string& script,
                              std::chrono::milliseconds limit = std::chrono::minutes(1),
                              std::stop_token stop = {}) {
    return run_process({"/bin/sh", {"-c", script}, limit, stop});
}

TEST(ProcessRunner, CapturesBothStreamsAndTheExitCode) {
    auto outcome = run_sh("printf out; printf err >&2; exit 3");
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->end, ProcessOutcome::End::exited);
    EXPECT_EQ(outcome->code, 3);
    EXPECT_EQ(outcome->standard_output, "out");
    EXPECT_EQ(outcome->standard_error, "err");
}

TEST(ProcessRunner, DrainsLargeOutputOnBothStreamsWithoutBlocking) {
    // Far more than a pipe holds, written to stderr first: a reader of one stream at a time
    // would deadlock.
    auto outcome = run_sh("head -c 3000000 /dev/zero >&2; head -c 2000000 /dev/zero");
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->standard_error.size(), 3000000u);
    EXPECT_EQ(outcome->standard_output.size(), 2000000u);
}

TEST(ProcessRunner, GivesTheChildNullInputAndNoOtherDescriptors) {
    // Without close-on-exec, this descriptor would reach the child unless the runner closes it.
    const int leaked = ::open("/dev/null", O_RDONLY);  // no close-on-exec
    ASSERT_GE(leaked, 3);
    // cat returns at once only if its input is already at end of file; ls then lists the child's
    // open descriptors.
    auto outcome = run_sh("cat; ls /proc/self/fd");
    ::close(leaked);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->code, 0);
    // 0, 1, 2 and the descriptor ls opens to list the folder.
    EXPECT_EQ(outcome->standard_output, "0\n1\n2\n3\n");
}

// A NUL would end the program name or the argument early: another program, another value.
TEST(ProcessRunner, RefusesANulInsideTheProgramOrAnArgumentBeforeStarting) {
    // The length constructor keeps the embedded NUL: the string is 8 bytes, with the NUL between a
    // and b.
    auto argument = run_process({"/bin/sh", {"-c", std::string("echo a\0b", 8)}, 1min, {}});
    ASSERT_FALSE(argument) << argument->standard_output;
    EXPECT_EQ(argument.error(), nul_in_argument_text);
    auto program = run_process({std::string("/bin/sh\0-x", 10), {"-c", "echo started"}, 1min, {}});
    ASSERT_FALSE(program) << program->standard_output;
    EXPECT_EQ(program.error(), nul_in_program_text);
}

TEST(ProcessRunner, ReportsDeathBySignal) {
    auto outcome = run_sh("kill -9 $$");
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->end, ProcessOutcome::End::signalled);
    // For a signalled end, code holds the signal number rather than an exit status.
    EXPECT_EQ(outcome->code, 9);
}

TEST(ProcessRunner, KillsAProcessAndItsChildrenAfterTheTimeLimit) {
    const auto start = std::chrono::steady_clock::now();
    // The grandchild keeps the pipes open; both must go.
    auto outcome = run_sh("sleep 30 & sleep 30", 300ms);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->end, ProcessOutcome::End::timed_out);
    // Ten seconds is far below the 30 seconds either sleep would take, so passing shows that
    // neither process was waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(ProcessRunner, TimesOutAProcessThatClosedItsOutputs) {
    // With both outputs closed, the pipes reach end of file at once, so the time limit must still
    // be enforced while waiting only for the exit.
    auto outcome = run_sh("exec >&- 2>&-; sleep 30", 300ms);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->end, ProcessOutcome::End::timed_out);
}

TEST(ProcessRunner, EndsTheProcessOnAStopRequest) {
    std::stop_source source;
    // Requests the stop from another thread after 200 ms, while run_process is blocked on the
    // sleeping child.
    std::jthread stopper([&] {
        std::this_thread::sleep_for(200ms);
        source.request_stop();
    });
    const auto start = std::chrono::steady_clock::now();
    auto outcome = run_sh("sleep 30", std::chrono::minutes(1), source.get_token());
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->end, ProcessOutcome::End::stopped);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(ProcessRunner, FailsToStartAMissingProgram) {
    auto outcome = run_process({"/nonexistent/program", {}, std::chrono::minutes(1), {}});
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "No such file or directory");
    // A bare name with no slash that names no program also fails to start; its error text is not
    // pinned.
    EXPECT_FALSE(run_process({"velloma-no-such-program", {}, std::chrono::minutes(1), {}}));
}

TEST(WindowsCommandLine, QuotesSoThatParsingGivesBackEachArgument) {
    const struct {
        std::vector<std::string> arguments;
        const char* line;
    } cases[] = {
        {{"-File", "C:\\Temp\\velloma-ocr\\windows_ocr.ps1"},
         R"(powershell.exe -File C:\Temp\velloma-ocr\windows_ocr.ps1)"},
        {{"C:\\Users\\A B\\page_1.png"}, R"(powershell.exe "C:\Users\A B\page_1.png")"},
        {{""}, R"(powershell.exe "")"},
        {{"a\"b"}, R"(powershell.exe "a\"b")"},
        {{"C:\\dir with space\\"}, R"(powershell.exe "C:\dir with space\\")"},
        {{"a\\\\\"b c"}, R"(powershell.exe "a\\\\\"b c")"},
        {{"tab\there"}, "powershell.exe \"tab\there\""},
    };
    // Arguments without spaces, tabs or quotes stay bare; others are quoted. A quote inside gets a
    // backslash, and backslashes are doubled only when they come right before a quote, including
    // the closing one, as in the trailing-backslash case.
    for (const auto& c : cases)
        EXPECT_EQ(windows_command_line("powershell.exe", c.arguments), c.line) << c.line;
    // The program name is quoted by the same rule when it contains a space.
    EXPECT_EQ(windows_command_line("C:\\Program Files\\p.exe", {"x"}),
              R"("C:\Program Files\p.exe" x)");
}

}  // namespace
}  // namespace velloma::platform
