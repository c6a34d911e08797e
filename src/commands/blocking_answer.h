#pragma once

#include <fmt/format.h>

#include <string_view>
#include <utility>

#include "commands/command_call.h"
#include "commands/task_pools.h"
#include "common/result.h"

namespace velloma {

// Answers the call with the outcome of its blocking work: the written record, the work's own
// error text unchanged, or "{failed_prefix}{description}" when the work item itself failed.
template <typename T, typename Write>
void answer_blocking_outcome(CommandCall& call, TaskOutcome<Result<T>> outcome,
                             std::string_view failed_prefix, Write write) {
    if (!outcome) {
        answer(call, fail(fmt::format("{}{}", failed_prefix, outcome.error().description)));
    } else if (!*outcome) {
        answer(call, fail(std::move(outcome->error())));
    } else {
        answer(call, write(std::move(**outcome)));
    }
}

}  // namespace velloma
