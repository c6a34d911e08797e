/*
 * Routes a command call by name. The two architecture queries answer at once on the calling
 * thread. Each name in task_commands is moved onto the task pool, with its responder wrapped so it
 * answers exactly once. Any other name makes invoke_handler return false and leave the call
 * unanswered for its caller. run_task turns an exception escaping a body into an error answer, and
 * answer hands one result to the responder and clears it.
 */
#include <fmt/format.h>

#include <array>
#include <atomic>
#include <exception>
#include <string_view>

#include "commands/command_call.h"
#include "commands/compress/compress_commands.h"
#include "commands/filesystem/output_path_command.h"
#include "commands/legal/licenses_command.h"
#include "commands/probe/probe_command.h"
#include "commands/updater/update_commands.h"
#include "common/json_writer.h"

namespace velloma {

namespace {

using TaskBody = void (*)(CommandCall);

struct TaskCommand {
    std::string_view name;
    TaskBody body;
};

// Looked up by a linear scan; a name neither here nor handled above falls through to false.
constexpr std::array task_commands{
    TaskCommand{"probe_pdf", probe_pdf_command},
    TaskCommand{"compress_pdf", compress_pdf_command},
    TaskCommand{"get_output_path", get_output_path_command},
    TaskCommand{"download_update", download_update_command},
    TaskCommand{"check_for_updates", check_for_updates_command},
    TaskCommand{"cancel_compression", cancel_compression_command},
    TaskCommand{"get_native_download_url", get_native_download_url_command},
    TaskCommand{"read_third_party_licenses", read_third_party_licenses_command},
};

// Rethrows the stored exception only to read its what() text; a thrown type not derived from
// std::exception becomes "unknown exception".
std::string describe_exception(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

// Wraps the responder so the call is answered exactly once whatever the body does: a
// second answer is dropped, and a body that lets the call go unanswered (an exception, a
// lost continuation) still answers an error when the last copy of the responder goes.
Responder answer_once(std::string command, Responder inner) {
    // Shared by every copy of the returned responder, so its destructor runs only when the last
    // copy, held by the body or one of its continuations, is gone.
    struct Once {
        std::string command;
        Responder inner;
        // exchange lets only the first caller, a real answer or the destructor, reach inner, even
        // when they run on different threads.
        std::atomic<bool> answered{false};
        ~Once() {
            if (!answered.exchange(true) && inner) {
                inner(fail(fmt::format("Command {} ended without an answer", command)));
            }
        }
    };
    auto once = std::make_shared<Once>();
    once->command = std::move(command);
    once->inner = std::move(inner);
    return [once](Result<std::string> result) {
        if (!once->answered.exchange(true) && once->inner) {
            once->inner(std::move(result));
        }
    };
}

void run_task(TaskBody body, CommandCall call) {
    // The name and a copy of the responder are kept before the call moves into the body, so an
    // escaping exception can still be answered; if the body already answered, the wrapper drops
    // this second result.
    const std::string name = call.name;
    Responder respond = call.respond;
    try {
        body(std::move(call));
    } catch (...) {
        respond(fail(fmt::format("Command {} failed: {}", name,
                                 describe_exception(std::current_exception()))));
    }
}

}  // namespace

void answer(CommandCall& call, Result<std::string> result) {
    // A moved-from std::function is left in an unspecified state, so respond is cleared
    // explicitly; a later answer on this call then finds nothing and does nothing.
    Responder respond = std::move(call.respond);
    call.respond = nullptr;
    if (respond) {
        respond(std::move(result));
    }
}

std::string command_not_found_text(std::string_view name) {
    return fmt::format("Command {} not found", name);
}

bool invoke_handler(CommandCall& call) {
    if (call.name == "get_arch") {
        answer(call, json::quote(compiled_arch));
        return true;
    }
    if (call.name == "check_arch_mismatch") {
        // Runs on the event loop: nothing may escape into it.
        try {
            answer(call, check_arch_mismatch_json());
        } catch (...) {
            answer(call, fail(describe_exception(std::current_exception())));
        }
        return true;
    }
    for (const TaskCommand& command : task_commands) {
        if (call.name != command.name) {
            continue;
        }
        // Task bodies reach the pools and resources through app, so a call without one gets an
        // error here and is never spawned.
        if (!call.app) {
            answer(call, fail(fmt::format("Command {} needs the application handle", call.name)));
            return true;
        }
        // From here the task owns the call, and the true return tells the caller it was taken. If
        // the spawned job is destroyed without running, dropping the last responder copy still
        // answers an error.
        CommandCall task = std::move(call);
        task.respond = answer_once(task.name, std::move(task.respond));
        TaskPools& pools = task.app->pools();
        pools.tasks().spawn([body = command.body, task = std::move(task)]() mutable {
            run_task(body, std::move(task));
        });
        return true;
    }
    return false;
}

}  // namespace velloma
