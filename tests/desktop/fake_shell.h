/*
 * Test doubles for the desktop shell. FakeShell hands plugins a manual main loop, a recording
 * HTTPS client and dialogs with preset answers, and it stores every emitted event, so tests can
 * fire timers and inspect traffic in step. call_now runs one dispatch with an Invocation whose
 * reply callback stores the answer, then returns that answer.
 */
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "desktop/invocation.h"
#include "desktop/shell.h"

namespace velloma::testing {

// A main loop whose timers run only when the test says so.
class ManualLoop : public desktop::MainLoop {
  public:
    // Posted tasks are stored with delay 0 next to delayed ones, so run_all runs both alike, in
    // posting order.
    void post(std::function<void()> task) override { timers.push_back({0, std::move(task)}); }
    void post_after(std::chrono::milliseconds delay, std::function<void()> task) override {
        timers.push_back({delay.count(), std::move(task)});
    }
    void run_all() {
        // The list is moved out first, so tasks that schedule again during the run wait for the
        // next run_all; this is how a repeating timer fires once per call. clear leaves the
        // moved-from vector in a known empty state.
        auto due = std::move(timers);
        timers.clear();
        for (auto& [delay, task] : due)
            task();
    }
    // Each entry pairs the requested delay in milliseconds with its task, and tests read the delay
    // to check intervals.
    std::vector<std::pair<long, std::function<void()>>> timers;
};

class RecordingHttps : public desktop::HttpsClient {
  public:
    void post_json(std::string url, std::string body, std::function<void(Status)> done) override {
        posts.emplace_back(std::move(url), std::move(body));
        // Every post is recorded and reported at once as a success, with a default Status.
        done({});
    }
    Status post_json_now(std::string_view url, std::string_view body) override {
        posts.emplace_back(std::string(url), std::string(body));
        return {};
    }
    std::vector<std::pair<std::string, std::string>> posts;
};

// Dialogs that answer at once with what the test chose.
class ChosenDialogs : public desktop::Dialogs {
  public:
    void open(desktop::OpenDialogOptions,
              std::function<void(std::vector<std::string>)> done) override {
        done(chosen);
    }
    void save(desktop::SaveDialogOptions,
              std::function<void(std::optional<std::string>)> done) override {
        // save answers with the first chosen path, or with nothing when the test chose none.
        done(chosen.empty() ? std::nullopt : std::optional<std::string>(chosen.front()));
    }
    void message(std::string, std::string, desktop::MessageKind,
                 std::function<void()> done) override {
        done();
    }
    std::vector<std::string> chosen;
};

class FakeShell : public desktop::Shell {
  public:
    desktop::WindowControl* window(std::string_view label) override {
        // Only the label "main" resolves, to whatever main_window the test set, which is null by
        // default.
        return label == "main" ? main_window : nullptr;
    }
    std::vector<std::string> window_labels() const override { return {"main"}; }
    desktop::Dialogs& dialogs() override { return dialogs_; }
    // Reaching the opener aborts the whole test run.
    desktop::SystemOpener& opener() override { std::abort(); }
    desktop::MainLoop& loop() override { return loop_; }
    desktop::HttpsClient& https() override { return https_; }
    Status emit(std::string_view event, std::string_view payload) override {
        events.emplace_back(std::string(event), std::string(payload));
        return {};
    }
    const desktop::AppIdentity& identity() const override { return identity_; }
    const desktop::Scopes& scopes() const override { return scopes_; }

    desktop::WindowControl* main_window = nullptr;
    ChosenDialogs dialogs_;
    ManualLoop loop_;
    RecordingHttps https_;
    // This version is what the analytics batch reports as appVersion.
    desktop::AppIdentity identity_{"Velloma", "1.3.0", "org.example.velloma", "/nonexistent"};
    desktop::Scopes scopes_;
    std::vector<std::pair<std::string, std::string>> events;
};

// Runs one call and gives back its answer (the call must answer at once).
inline Result<std::string> call_now(const std::function<void(desktop::Invocation&)>& dispatch,
                                    std::string name, std::string_view args_json = "{}") {
    std::optional<Result<std::string>> answer;
    // args_json must be valid JSON, because the parse result is dereferenced without a check.
    desktop::Invocation call{std::move(name), *json::parse(args_json),
                             [&](Result<std::string> r) { answer = std::move(r); }};
    dispatch(call);
    // If dispatch returns without calling the reply, the result is a failure instead of a wait.
    if (!answer)
        return fail("<no answer>");
    return *answer;
}

}  // namespace velloma::testing
