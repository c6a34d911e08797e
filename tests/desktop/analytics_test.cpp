/*
 * Exercises the analytics plugin through a fake shell. analytics_endpoint checks the application
 * key and maps its region prefix to a configured endpoint. The plugin queues track_event calls and
 * flushes them as one JSON batch on a timer tick or at exit, and utc_timestamp formats event
 * times. The fake shell's manual loop and recording HTTPS client let each test fire the timer on
 * demand and read every posted body.
 */
#include <gtest/gtest.h>

#include "app/build_context.h"
#include "desktop/plugins/analytics_plugin.h"
#include "fake_shell.h"

namespace velloma::desktop {
namespace {

TEST(Analytics, TheKeysRegionChoosesAnHttpsEndpoint) {
    const std::vector<std::pair<std::string, std::string>> endpoints = {
        {"EUAA", "https://eu.analytics.example/api"},
        {"USAA", "https://us.analytics.example/api"},
        {"PLAIN", "http://insecure.example/api"},
    };
    // In these cases a key is a region prefix, a dash and ten digits. Eight digits, or a letter
    // among them, counts as malformed, while a well-formed key whose region has no endpoint fails
    // with its own message.
    const std::pair<std::string, Result<std::string>> cases[] = {
        {"EUAA-0123456789", std::string("https://eu.analytics.example/api")},
        {"USAA-9876543210", std::string("https://us.analytics.example/api")},
        {"", fail("analytics: the application key is not set or malformed")},
        {"EUAA-01234567", fail("analytics: the application key is not set or malformed")},
        {"EUAA-01234x6789", fail("analytics: the application key is not set or malformed")},
        {"APAA-0123456789", fail("analytics: no endpoint for the key's region")},
    };
    for (const auto& [key, expected] : cases) {
        EXPECT_EQ(analytics_endpoint(AnalyticsSettings{key, endpoints}), expected) << key;
    }
    // Endpoints come as semicolon-separated REGION=url pairs; an empty entry and one without '='
    // are skipped without failing the rest.
    EXPECT_EQ(app::parse_endpoints("EUAA=https://a/x;USAA=https://b;;bad"),
              (std::vector<std::pair<std::string, std::string>>{{"EUAA", "https://a/x"},
                                                                {"USAA", "https://b"}}));
}

TEST(Analytics, EventsAreQueuedSentInOneBatchAndNothingGoesOutWhenEmpty) {
    testing::FakeShell shell;
    AnalyticsPlugin plugin(AnalyticsSettings{"EUAA-0123456789", {{"EUAA", "https://eu.example/e"}}},
                           std::chrono::seconds(60));
    plugin.initialise(shell);
    // Every call here must be claimed by the plugin, so an unknown command fails the test at this
    // point.
    const auto track = [&](Invocation& call) { ASSERT_TRUE(plugin.invoke("track_event", call)); };

    ASSERT_EQ(shell.loop_.timers.size(), 1u);
    // The 60-second interval given to the constructor becomes one 60000 ms timer set up by
    // initialise.
    EXPECT_EQ(shell.loop_.timers[0].first, 60000);
    shell.loop_.run_all();  // an interval with nothing queued sends nothing
    EXPECT_TRUE(shell.https_.posts.empty());

    // track_event answers null at once. props may be an object or null, while any other type is
    // refused with a typed message and is not queued, which is why the batch below has two events.
    EXPECT_EQ(testing::call_now(track, "plugin:analytics|track_event",
                                R"({"name":"compression_started","props":{"preset":"balanced"}})"),
              std::string("null"));
    EXPECT_EQ(testing::call_now(track, "plugin:analytics|track_event",
                                R"({"name":"compression_cancelled","props":null})"),
              std::string("null"));
    EXPECT_EQ(testing::call_now(track, "plugin:analytics|track_event", R"({"name":"x","props":3})"),
              fail("invalid args `props` for command `track_event`: invalid type: integer `3`, "
                   "expected a map"));
    shell.loop_.run_all();
    // A single tick sends both queued events in one post to the endpoint chosen by the key's
    // region.
    ASSERT_EQ(shell.https_.posts.size(), 1u);
    EXPECT_EQ(shell.https_.posts[0].first, "https://eu.example/e");
    auto batch = json::parse(shell.https_.posts[0].second);
    ASSERT_TRUE(batch);
    // The batch carries the key and the shell identity's version next to the events, which stay in
    // call order.
    EXPECT_EQ(batch->find("appKey")->text, "EUAA-0123456789");
    EXPECT_EQ(batch->find("appVersion")->text, "1.3.0");
    const json::Value& events = *batch->find("events");
    ASSERT_EQ(events.items.size(), 2u);
    EXPECT_EQ(events.items[0].find("eventName")->text, "compression_started");
    EXPECT_EQ(events.items[0].find("props")->find("preset")->text, "balanced");
    EXPECT_EQ(events.items[1].find("props")->kind, json::Kind::Null);

    // What is still queued at exit goes out then; an empty queue sends nothing.
    testing::call_now(track, "plugin:analytics|track_event", R"({"name":"app_started"})");
    plugin.on_exit();
    plugin.on_exit();
    ASSERT_EQ(shell.https_.posts.size(), 2u);
    EXPECT_NE(shell.https_.posts[1].second.find("app_started"), std::string::npos);
}

TEST(Analytics, WithoutAKeyNothingIsSent) {
    testing::FakeShell shell;
    // Default settings hold no key, so track_event is still accepted but neither a tick nor exit
    // posts anything.
    AnalyticsPlugin plugin(AnalyticsSettings{}, std::chrono::seconds(60));
    plugin.initialise(shell);
    Invocation call{"plugin:analytics|track_event", *json::parse(R"({"name":"app_started"})"),
                    [](Result<std::string>) {}};
    ASSERT_TRUE(plugin.invoke("track_event", call));
    shell.loop_.run_all();
    plugin.on_exit();
    EXPECT_TRUE(shell.https_.posts.empty());
}

TEST(Analytics, TimestampsAreUtcWithMilliseconds) {
    using namespace std::chrono;
    // Milliseconds since the epoch are kept as three fractional digits, with Z marking UTC.
    EXPECT_EQ(utc_timestamp(system_clock::time_point(milliseconds(1765862400123))),
              "2025-12-16T05:20:00.123Z");
}

}  // namespace
}  // namespace velloma::desktop
