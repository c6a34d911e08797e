#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "common/result.h"
#include "desktop/application.h"

namespace velloma::app {

inline constexpr std::size_t context_stack_size = 8 * 1024 * 1024;
inline constexpr int fatal_exit_code = 101;
inline constexpr std::string_view context_failed_text =
    "The generated application context failed during its creation";

// One line on the error stream, then exit code 101.
[[noreturn]] void fatal(std::string_view line);

using ContextBuilder = std::function<Result<desktop::Context>(desktop::AssetTable)>;

// The start-up thread's body: builds the context from the asset table it is given.
Result<desktop::Context> context_thread_body(desktop::AssetTable assets,
                                             const ContextBuilder& builder);

// Builds the context on a thread of its own with the given stack and waits for it. A thread
// that cannot be made or a context that fails to build is fatal.
desktop::Context obtain_context(desktop::AssetTable assets, const ContextBuilder& builder,
                                std::size_t stack_size = context_stack_size);

// The setup hook: decorations off, then focus, each step's failure ignored.
Status setup_main_window(desktop::AppServices& app);

}  // namespace velloma::app
