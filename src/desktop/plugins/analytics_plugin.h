#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "desktop/plugin.h"

namespace velloma::desktop {

struct AnalyticsSettings {
    std::string app_key;  // "<region prefix>-<ten digits>"; never written to any log
    // Region prefix to the HTTPS address of that region's service.
    std::vector<std::pair<std::string, std::string>> endpoints;
};

// The service address for the key's region, or an error when the key is malformed or its
// region has no HTTPS address.
Result<std::string> analytics_endpoint(const AnalyticsSettings& settings);

struct QueuedEvent {
    std::string name;
    std::string props_json;  // an object or null
    std::string timestamp;   // UTC, ISO 8601 with milliseconds
};

std::string analytics_batch_json(std::string_view app_key, std::string_view session_id,
                                 std::string_view app_version,
                                 const std::vector<QueuedEvent>& events);
std::string utc_timestamp(std::chrono::system_clock::time_point when);

// Usage events queued by "plugin:analytics|track_event", sent in batches on an interval and
// once more on the way out; nothing is sent while the queue is empty.
class AnalyticsPlugin : public TablePlugin {
  public:
    explicit AnalyticsPlugin(AnalyticsSettings settings,
                             std::chrono::seconds interval = std::chrono::seconds(60));
    std::string_view name() const override { return "analytics"; }
    void initialise(Shell& shell) override;
    void on_exit() override;

  private:
    void schedule_flush();
    void flush();

    AnalyticsSettings settings_;
    std::chrono::seconds interval_;
    std::string session_id_;
    std::vector<QueuedEvent> queue_;
};

}  // namespace velloma::desktop
