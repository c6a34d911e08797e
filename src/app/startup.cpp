/*
 * Start-up helpers. fatal prints a line and ends the process with code 101. obtain_context runs
 * the context builder on its own pthread with a chosen stack size, 8 MiB by default, and joins it
 * before reading the result. setup_main_window is the hook that removes the main window's
 * decorations and focuses it. The thread reaches the job through a pointer to a local, which stays
 * valid only because obtain_context joins before returning.
 */
#include "app/startup.h"

#include <fmt/format.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "app/build_context.h"

namespace velloma::app {

void fatal(std::string_view line) {
    fmt::print(stderr, "{}\n", line);
    std::fflush(stderr);
    // _Exit runs no atexit handlers or static destructors and does not flush C streams, so the
    // explicit fflush is what gets the line out.
    std::_Exit(fatal_exit_code);
}

Result<desktop::Context> context_thread_body(desktop::AssetTable assets,
                                             const ContextBuilder& builder) {
    return builder(assets);
}

namespace {

struct ContextJob {
    desktop::AssetTable assets;
    const ContextBuilder* builder;
    std::optional<Result<desktop::Context>> result;
};

// Thread entry: it stores the builder's result in the shared job, which the caller reads only
// after pthread_join.
void* run_context_job(void* data) {
    auto* job = static_cast<ContextJob*>(data);
    pthread_setname_np(pthread_self(), "context-create");
    job->result = context_thread_body(job->assets, *job->builder);
    return nullptr;
}

}  // namespace

desktop::Context obtain_context(desktop::AssetTable assets, const ContextBuilder& builder,
                                std::size_t stack_size) {
    ContextJob job{assets, &builder, std::nullopt};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // If the stack size cannot be set, no thread is created and the same fatal path reports that
    // error code.
    int error = pthread_attr_setstacksize(&attributes, stack_size);
    // Zero-initialised; join is reached only after a successful create, because fatal never
    // returns.
    pthread_t thread{};
    if (error == 0)
        error = pthread_create(&thread, &attributes, run_context_job, &job);
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        fatal(fmt::format("unable to create thread with 8MiB stack: {} (os error {})",
                          std::strerror(error), error));
    }
    pthread_join(thread, nullptr);
    // An empty optional or an error result both end in the fixed failure text; the builder's own
    // error text is not printed.
    if (!job.result || !*job.result)
        fatal(context_failed_text);
    return std::move(**job.result);
}

Status setup_main_window(desktop::AppServices& app) {
    // The window is looked up again for each step; a missing window skips that step, and the
    // step's status is discarded.
    if (desktop::WindowControl* window = app.window(main_window_label)) {
        (void)window->set_decorations(false);
    }
    if (desktop::WindowControl* window = app.window(main_window_label)) {
        (void)window->focus();
    }
    return {};
}

}  // namespace velloma::app
