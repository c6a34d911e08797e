/*
 * Queues events from the page's track_event command and posts them in batches to the endpoint
 * picked by the application key's region. A task on the main loop flushes the queue every interval
 * and then posts itself again. on_exit sends whatever is left with a blocking post, because the
 * loop an asynchronous completion would need has ended by then. Nothing is retried, so a batch is
 * dropped when no endpoint resolves or the post fails.
 */
#include "desktop/plugins/analytics_plugin.h"

#include <fmt/format.h>

#include <cctype>
#include <chrono>
#include <random>

#include "common/command_errors.h"
#include "common/json_writer.h"
#include "desktop/json_text.h"

namespace velloma::desktop {

// A key is well formed when it has 15 characters, a dash at index 4 and ten digits after it. The
// four characters before the dash name the region, and the first endpoint with that prefix is
// used, failing if that endpoint is not HTTPS.
Result<std::string> analytics_endpoint(const AnalyticsSettings& settings) {
    const std::string& key = settings.app_key;
    const std::size_t dash = key.find('-');
    const bool shaped =
        key.size() == 15 && dash == 4 && std::all_of(key.begin() + 5, key.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c));
        });
    if (!shaped)
        return fail("analytics: the application key is not set or malformed");
    const std::string_view region = std::string_view(key).substr(0, dash);
    for (const auto& [prefix, url] : settings.endpoints) {
        if (prefix == region) {
            if (!url.starts_with("https://"))
                return fail("analytics: the endpoint is not HTTPS");
            return url;
        }
    }
    return fail("analytics: no endpoint for the key's region");
}

std::string utc_timestamp(std::chrono::system_clock::time_point when) {
    // The civil calendar of the standard library: the same on every system, no C time calls.
    const auto ms = std::chrono::floor<std::chrono::milliseconds>(when);
    // Flooring rather than truncating keeps times before the epoch on the right day and second.
    const auto day = std::chrono::floor<std::chrono::days>(ms);
    const std::chrono::year_month_day date{day};
    const std::chrono::hh_mm_ss time{ms - day};
    // Gives the form YYYY-MM-DDTHH:MM:SS.mmmZ, always with three millisecond digits.
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", int(date.year()),
                       unsigned(date.month()), unsigned(date.day()), time.hours().count(),
                       time.minutes().count(), time.seconds().count(), time.subseconds().count());
}

std::string analytics_batch_json(std::string_view app_key, std::string_view session_id,
                                 std::string_view app_version,
                                 const std::vector<QueuedEvent>& events) {
    json::Writer out;
    out.begin_object().key("appKey").string(app_key).key("sessionId").string(session_id);
    out.key("appVersion").string(app_version).key("events").begin_array();
    for (const QueuedEvent& event : events) {
        out.begin_object()
            .key("eventName")
            .string(event.name)
            .key("timestamp")
            .string(event.timestamp);
        // props_json is already JSON text, so it is written raw rather than quoted.
        out.key("props").raw(event.props_json).end_object();
    }
    return std::move(out.end_array().end_object()).text();
}

AnalyticsPlugin::AnalyticsPlugin(AnalyticsSettings settings, std::chrono::seconds interval)
    : settings_(std::move(settings)), interval_(interval) {
    std::random_device random;
    // Hex digits from two random_device draws name this run's session in every batch it sends.
    session_id_ = fmt::format("{:08x}{:08x}", random(), random());
    command("track_event", [this](Invocation& call) {
        auto name = string_arg(call, "name");
        if (!name)
            return call.respond(fail(name.error()));
        const json::Value& props = value_arg(call, "props");
        // Props must be a map or null, and they are stored as JSON text together with the time of
        // the call.
        if (props.kind != json::Kind::Null && props.kind != json::Kind::Object) {
            return call.respond(fail(
                invalid_args_text("props", "track_event", json::invalid_type(props, "a map"))));
        }
        queue_.push_back(QueuedEvent{*name, to_json_text(props),
                                     utc_timestamp(std::chrono::system_clock::now())});
        call.respond(std::string("null"));
    });
}

void AnalyticsPlugin::initialise(Shell& shell) {
    TablePlugin::initialise(shell);
    schedule_flush();
}

void AnalyticsPlugin::schedule_flush() {
    // The task captures this, so the plug-in must stay alive as long as the loop may run it.
    shell().loop().post_after(interval_, [this] {
        flush();
        schedule_flush();
    });
}

void AnalyticsPlugin::flush() {
    if (queue_.empty())
        return;
    auto endpoint = analytics_endpoint(settings_);
    // A moved-from vector has unspecified contents, so the clear is what makes the queue empty,
    // and it happens even when no endpoint resolves.
    std::vector<QueuedEvent> batch = std::move(queue_);
    queue_.clear();
    if (!endpoint)
        return;  // no service configured: the events are dropped
    shell().https().post_json(
        *endpoint,
        analytics_batch_json(settings_.app_key, session_id_, shell().identity().version, batch),
        [](Status) {});
}

void AnalyticsPlugin::on_exit() {
    if (queue_.empty())
        return;
    auto endpoint = analytics_endpoint(settings_);
    if (!endpoint)
        return;
    (void)shell().https().post_json_now(
        *endpoint,
        analytics_batch_json(settings_.app_key, session_id_, shell().identity().version, queue_));
    // The queue is cleared whatever the post returned.
    queue_.clear();
}

}  // namespace velloma::desktop
