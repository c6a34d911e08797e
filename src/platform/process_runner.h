#pragma once

#include <chrono>
#include <stop_token>
#include <string>
#include <vector>

#include "common/result.h"

namespace velloma::platform {

struct ProcessRequest {
    std::string program;  // a bare name is looked up on the program search path
    std::vector<std::string> arguments;
    std::chrono::milliseconds time_limit{std::chrono::minutes(10)};
    std::stop_token stop;  // a stop request ends the process
};

struct ProcessOutcome {
    enum class End { exited, signalled, timed_out, stopped };
    End end = End::exited;
    int code = 0;  // exit code, or the signal number
    std::string standard_output;
    std::string standard_error;
};

inline constexpr const char* nul_in_program_text = "program name contains a NUL character";
inline constexpr const char* nul_in_argument_text = "process argument contains a NUL character";

// A NUL would end the program name or an argument early, on Windows the whole command line
// with the arguments after it: such a request is refused before anything starts.
Status check_process_request(const ProcessRequest& request);

// Runs a program with standard input from the null device and no other inherited
// descriptors, capturing both output streams completely, and waits for it to end. A
// process that outlives the time limit or a stop request is killed with its children.
// Errors (a refused request, failure to start or to wait) are the texts above or the system's
// description.
Result<ProcessOutcome> run_process(const ProcessRequest& request);

}  // namespace velloma::platform
