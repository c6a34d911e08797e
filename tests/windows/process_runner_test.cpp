/*
 * Tests run_process by starting a helper child program whose first argument picks what it does:
 * "args", "exe-path", "streams", "exit", "flood", "stdin", "reset" and "grandchild". Each test
 * checks the returned ProcessOutcome: how the process ended, its exit code and both captured
 * streams, or the error text when starting fails. The cases cover argument quoting through two
 * parsers, refusing embedded NULs, non-ASCII program paths, multi-megabyte output, handle
 * inheritance and ending a child with its grandchild on a time limit or stop request.
 */
#include <chrono>
#include <thread>

#include "platform/process_runner.h"
#include "windows_test_support.h"

namespace velloma::platform {
namespace {

using namespace std::chrono_literals;
using windows_test::child_program;
using windows_test::Scratch;
using windows_test::utf8;

// Defaults give a one-minute limit and no stop; an empty program means the helper child, passed as
// UTF-8 like any caller's path.
Result<ProcessOutcome> run_child(std::vector<std::string> arguments,
                                 std::chrono::milliseconds limit = std::chrono::minutes(1),
                                 std::stop_token stop = {}, std::string program = {}) {
    return run_process(
        {program.empty() ? utf8(child_program()) : program, std::move(arguments), limit, stop});
}

// Only NUL-terminated parts are kept: "a\0\0" gives {"a", ""}, while text after the last NUL is
// dropped. The empty argument therefore survives as "\0".
std::vector<std::string> split_at_nul(std::string_view text) {
    std::vector<std::string> parts;
    for (std::size_t end; (end = text.find('\0')) != std::string_view::npos;) {
        parts.emplace_back(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    return parts;
}

// Quotes, backslashes before and away from quotes, white space of every kind, empty values,
// shell characters and text beyond ASCII.
const std::vector<std::string> awkward_arguments = {"",
                                                    " ",
                                                    "two words",
                                                    "\"",
                                                    "\\",
                                                    "\\\\",
                                                    "ends\\",
                                                    "ends\\\\",
                                                    "a\\\"b",
                                                    "\"quoted\"",
                                                    "\\\"",
                                                    "tab\there",
                                                    "new\nline",
                                                    "vertical\vtab",
                                                    "trailing space ",
                                                    "é ü",
                                                    "Привет мир",
                                                    "文件 名",
                                                    "\U0001F600",
                                                    "%PATH%",
                                                    "^&|<>()",
                                                    "a\"\"b \\\"",
                                                    "\\\\server\\share\\ dir\\"};

TEST(ProcessRunner, EveryArgumentArrivesWholeThroughBothParsers) {
    std::vector<std::string> arguments = {"args"};
    arguments.insert(arguments.end(), awkward_arguments.begin(), awkward_arguments.end());
    auto outcome = run_child(arguments);
    ASSERT_TRUE(outcome) << outcome.error();
    ASSERT_EQ(outcome->code, 0) << outcome->standard_error;
    const std::string& out = outcome->standard_output;
    // The child writes the arguments twice, each NUL-terminated: first as CommandLineToArgvW
    // parsed them, then after a \x01 byte as the C runtime did.
    const std::size_t line = out.find('\x01');
    ASSERT_NE(line, std::string::npos);
    EXPECT_EQ(split_at_nul(std::string_view(out).substr(0, line)), awkward_arguments)
        << "CommandLineToArgvW";
    EXPECT_EQ(split_at_nul(std::string_view(out).substr(line + 1)), awkward_arguments)
        << "C runtime";
}

// A NUL would end the command line there and drop every argument after it.
TEST(ProcessRunner, RefusesANulInsideTheProgramOrAnArgumentBeforeStarting) {
    // The length-taking constructor keeps the NUL; a plain literal would end the string at "b".
    const std::string cut("b\0c", 3);
    auto argument = run_child({"args", "a", cut, "d"});
    ASSERT_FALSE(argument) << argument->standard_output;
    EXPECT_EQ(argument.error(), nul_in_argument_text);
    // A NUL in the program path is refused too, with its own text.
    auto program = run_child({"args"}, std::chrono::minutes(1), {},
                             utf8(child_program()) + std::string(1, '\0') + "x");
    ASSERT_FALSE(program);
    EXPECT_EQ(program.error(), nul_in_program_text);
}

TEST(ProcessRunner, StartsAProgramWhosePathHoldsSpacesAndNonAsciiNames) {
    Scratch scratch(L"prog folder é");
    const auto copy = scratch / L"дочерняя программа ü.exe";
    // The copied child sits under a folder with a space and an accented name, and has Cyrillic in
    // its own file name.
    ASSERT_TRUE(std::filesystem::copy_file(child_program(), copy));
    auto outcome = run_child({"exe-path"}, std::chrono::minutes(1), {}, utf8(copy));
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->code, 0);
    // The started copy also finds its own path, non-ASCII names and all.
    EXPECT_EQ(outcome->standard_output, utf8(copy));
}

TEST(ProcessRunner, CapturesBothStreamsAndEveryExitCode) {
    auto streams = run_child({"streams"});
    ASSERT_TRUE(streams) << streams.error();
    // In "streams" mode the child writes "out" and "err" and exits with 3.
    EXPECT_EQ(streams->end, ProcessOutcome::End::exited);
    EXPECT_EQ(streams->code, 3);
    EXPECT_EQ(streams->standard_output, "out");
    EXPECT_EQ(streams->standard_error, "err");
    // The codes span the full 32-bit range. The cast back to uint32 lets a code held as a negative
    // signed value, such as -1 for 4294967295, still compare equal.
    for (std::uint32_t code : {0u, 1u, 255u, 256u, 65535u, 0x7fffffffu, 0xc0000005u, 4294967295u}) {
        auto outcome = run_child({"exit", std::to_string(code)});
        ASSERT_TRUE(outcome) << outcome.error();
        EXPECT_EQ(outcome->end, ProcessOutcome::End::exited);
        EXPECT_EQ(static_cast<std::uint32_t>(outcome->code), code);
    }
}

TEST(ProcessRunner, DrainsMegabytesOnBothStreamsWithoutStalling) {
    // Two and three million bytes must come back in full on each stream.
    auto outcome = run_child({"flood", "2000000", "3000000"});
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->standard_output, std::string(2000000, 'o'));
    EXPECT_EQ(outcome->standard_error, std::string(3000000, 'e'));
}

TEST(ProcessRunner, GivesTheChildTheNullDeviceAndNoStrayHandle) {
    auto input = run_child({"stdin"});
    ASSERT_TRUE(input) << input.error();
    // The child reads its standard input and reports "empty", so it got the null device rather
    // than a stream that could block.
    EXPECT_EQ(input->standard_output, "empty");

    // An inheritable event of ours, signalled: a child that inherited it could reset it.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    // A manual-reset event created signalled, with an inheritable handle.
    const HANDLE event = ::CreateEventW(&inherit, TRUE, TRUE, nullptr);
    ASSERT_NE(event, nullptr);
    // The handle's numeric value is passed as decimal text for the child to try resetting.
    const std::string value = std::to_string(reinterpret_cast<std::uintptr_t>(event));
    auto outcome = run_child({"reset", value});
    ASSERT_TRUE(outcome) << outcome.error();
    // The child cannot use that value as a handle, and the event stays signalled.
    EXPECT_EQ(outcome->standard_output, "no such event");
    EXPECT_EQ(::WaitForSingleObject(event, 0), WAIT_OBJECT_0);

    // The same child started with every inheritable handle does reset it: the check can fail.
    std::wstring line =
        L"\"" + child_program().native() + L"\" reset " + std::wstring(value.begin(), value.end());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // TRUE for inheriting handles is the control case that does pass the event on.
    ASSERT_TRUE(::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                 nullptr, nullptr, &startup, &process));
    ::WaitForSingleObject(process.hProcess, 30000);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    // WAIT_TIMEOUT shows this child did reset the event, so the check above is able to fail.
    EXPECT_EQ(::WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    ::CloseHandle(event);
}

// The grandchild holds the output pipes open; it must be ended with its parent.
void expect_grandchild_ended(const ProcessOutcome& outcome) {
    // The child prints its grandchild's process id in decimal; a 0 here means no number was
    // parsed.
    const DWORD pid = std::strtoul(outcome.standard_output.c_str(), nullptr, 10);
    ASSERT_NE(pid, 0u) << outcome.standard_output;
    // OpenProcess returns null when no process has that id any more, which counts as ended.
    const HANDLE grandchild = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (grandchild == nullptr)
        return;  // already gone
    // Waits up to ten seconds for the grandchild to end.
    EXPECT_EQ(::WaitForSingleObject(grandchild, 10000), WAIT_OBJECT_0);
    ::CloseHandle(grandchild);
}

TEST(ProcessRunner, TheTimeLimitEndsTheChildAndItsGrandchild) {
    const auto start = std::chrono::steady_clock::now();
    // A 1.5 s limit must end the run as timed_out well within 30 s, though the grandchild holds
    // the output pipes.
    auto outcome = run_child({"grandchild"}, 1500ms);
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->end, ProcessOutcome::End::timed_out);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    expect_grandchild_ended(*outcome);
}

TEST(ProcessRunner, AStopRequestEndsTheChildAndItsGrandchild) {
    std::stop_source source;
    // The jthread requests the stop after 1.5 s and is joined when it goes out of scope.
    std::jthread stopper([&] {
        std::this_thread::sleep_for(1500ms);
        source.request_stop();
    });
    const auto start = std::chrono::steady_clock::now();
    auto outcome = run_child({"grandchild"}, std::chrono::minutes(1), source.get_token());
    ASSERT_TRUE(outcome) << outcome.error();
    // The stop request ends the run as stopped, not timed out, and also well within 30 s.
    EXPECT_EQ(outcome->end, ProcessOutcome::End::stopped);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    expect_grandchild_ended(*outcome);
}

TEST(ProcessRunner, AProgramThatCannotBeStartedFailsWithAReadableText) {
    Scratch scratch;
    // A program under a non-ASCII name that does not exist must fail to start, with a readable
    // error rather than an outcome.
    auto outcome = run_child({}, std::chrono::minutes(1), {}, utf8(scratch / L"нет такой.exe"));
    ASSERT_FALSE(outcome);
    EXPECT_FALSE(outcome.error().empty());
    EXPECT_TRUE(windows_test::is_valid_utf8(outcome.error())) << outcome.error();
}

}  // namespace
}  // namespace velloma::platform
