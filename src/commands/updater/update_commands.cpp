/*
 * Runs the updater's commands off the event loop and answers each call with JSON text or an error.
 * Each command first gathers what it needs from the call on the calling thread: the release
 * source, the architecture query, the installer opener and the event emitter, taking a test's
 * UpdaterOverrides state in place of the build's defaults when one is registered. It then hands a
 * work item to the blocking pool through answer_from_blocking_pool, which answers the call from
 * the pool's continuation, with a fallback answer each command prepares for a failed task.
 * check_arch_mismatch_json alone runs on the calling thread.
 */
#include "commands/updater/update_commands.h"

#include <fmt/format.h>

#include <functional>

#include "commands/command_args.h"
#include "commands/updater/installer_download.h"
#include "commands/updater/installer_launch.h"
#include "commands/updater/update_check.h"
#include "commands/updater/update_overrides.h"
#include "commands/updater/update_records.h"
#include "commands/updater/update_source.h"
#include "common/json_writer.h"
#include "platform/native_arch.h"

namespace velloma {

namespace {

constexpr std::string_view url_key = "url";
constexpr std::string_view background_failure = "background task failed";

// libcurl's transfers block, so the network work goes to the blocking pool and the call is
// answered from its continuation. A work item that throws answers `on_task_failure`.
void answer_from_blocking_pool(CommandCall call, std::function<Result<std::string>()> work,
                               Result<std::string> on_task_failure) {
    TaskPools& pools = call.app->pools();
    pools.run_blocking<Result<std::string>>(
        std::move(work), [call = std::move(call), on_task_failure = std::move(on_task_failure)](
                             TaskOutcome<Result<std::string>> outcome) mutable {
            // A Result the work item returned, error or not, is answered as it is; on_task_failure
            // is answered only when outcome tests false.
            answer(call, outcome ? std::move(*outcome) : std::move(on_task_failure));
        });
}

updater::UpdateSource update_source(const CommandCall& call) {
    auto overrides = call.app->state<updater::UpdaterOverrides>();
    // Returned by value, so the work item owns its own copy of the source.
    return overrides ? overrides->source : updater::built_in_update_source();
}

// Asked inside the work item, so that a failure there is the work item's.
std::function<std::string()> machine_arch(const CommandCall& call) {
    auto overrides = call.app->state<updater::UpdaterOverrides>();
    // An override without a native_arch function falls back to the machine's own answer.
    if (overrides && overrides->native_arch)
        return overrides->native_arch;
    return [] { return std::string(platform::native_arch()); };
}

updater::InstallerOpener installer_opener(const CommandCall& call) {
    auto overrides = call.app->state<updater::UpdaterOverrides>();
    if (overrides && overrides->open_installer)
        return overrides->open_installer;
    return updater::open_installer;
}

std::string nothing_new_json() {
    // Only currentVersion is filled, so updateAvailable is false and every other text is empty.
    updater::UpdateInfo info;
    info.currentVersion = updater::current_version();
    return updater::write_update_info(info);
}

}  // namespace

void check_for_updates_command(CommandCall call) {
    // Never an error, not even when the work fails: a failed check reads as "no update".
    auto source = update_source(call);
    auto arch = machine_arch(call);
    answer_from_blocking_pool(
        std::move(call),
        [source = std::move(source), arch = std::move(arch)]() -> Result<std::string> {
            // arch() runs here, on the pool thread, and the UpdateInfo goes out as its JSON
            // record.
            return updater::write_update_info(updater::check_for_updates(source, arch()));
        },
        nothing_new_json());
}

void get_native_download_url_command(CommandCall call) {
    auto source = update_source(call);
    answer_from_blocking_pool(
        std::move(call),
        [source = std::move(source)]() -> Result<std::string> {
            // The architecture probe also runs on the pool thread, inside the work item.
            const bool arm64 = platform::native_build_is_arm64(platform::system_arch_probes());
            auto url = updater::get_native_download_url(source, arm64);
            if (!url)
                return fail(url.error());
            return json::quote(*url);
        },
        fail(fmt::format("Failed to fetch release manifest: {}", background_failure)));
}

void download_update_command(CommandCall call) {
    // A missing or wrongly typed url is answered at once and nothing is queued.
    auto url = string_argument(call, url_key);
    if (!url) {
        answer(call, fail(url.error()));
        return;
    }
    // Taken before call is moved, since the pool's parameters may be initialized in any order; the
    // shared pointer keeps the emitter alive while the download runs.
    std::shared_ptr<EventEmitter> events = call.app;
    auto source = update_source(call);
    auto opener = installer_opener(call);
    auto arch = machine_arch(call);
    answer_from_blocking_pool(
        std::move(call),
        [url = std::move(*url), events = std::move(events), source = std::move(source),
         opener = std::move(opener), arch = std::move(arch)]() -> Result<std::string> {
            auto path = updater::download_update(url, source, arch(), *events, opener);
            if (!path)
                return fail(path.error());
            return json::quote(*path);
        },
        fail(fmt::format("Download failed: {}", background_failure)));
}

std::string check_arch_mismatch_json() {
    const std::string_view native = platform::native_arch();
    return updater::write_arch_mismatch(updater::ArchMismatch{
        .mismatch = native != compiled_arch,
        .compiledArch = std::string(compiled_arch),
        .nativeArch = std::string(native),
    });
}

}  // namespace velloma
