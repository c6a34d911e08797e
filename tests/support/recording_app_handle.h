#pragma once

// A headless application handle for command tests: it records emitted events and lets a
// test wait for the answers of its calls.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "commands/app_handle.h"
#include "commands/command_call.h"
#include "commands/compression_state.h"
#include "common/json_value.h"

namespace velloma::testing {

struct RecordedEvent {
    std::string event;
    std::string payload;
};

class RecordingAppHandle : public AppHandle {
  public:
    RecordingAppHandle() { manage(std::make_shared<CompressionState>()); }
    explicit RecordingAppHandle(TaskPools::Options options) : AppHandle(options) {
        manage(std::make_shared<CompressionState>());
    }

    Status emit(std::string_view event, std::string_view payload_json) override {
        std::lock_guard lock(mutex_);
        events_.push_back({std::string(event), std::string(payload_json)});
        return {};
    }

    std::vector<RecordedEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<RecordedEvent> events_;
};

// Collects the answers of one call: how many, the first, and the thread it came on.
class AnswerRecorder {
  public:
    Responder responder() {
        return [state = state_](Result<std::string> result) {
            std::lock_guard lock(state->mutex);
            if (state->count++ == 0) {
                state->first = std::move(result);
                state->thread = std::this_thread::get_id();
            }
            state->changed.notify_all();
        };
    }

    // The first answer, waiting up to 30 s for it.
    std::optional<Result<std::string>> wait() const {
        std::unique_lock lock(state_->mutex);
        state_->changed.wait_for(lock, std::chrono::seconds(30), [&] { return state_->count > 0; });
        return state_->first;
    }

    bool answered() const { return count() > 0; }
    int count() const {
        std::lock_guard lock(state_->mutex);
        return state_->count;
    }
    std::thread::id thread() const {
        std::lock_guard lock(state_->mutex);
        return state_->thread;
    }

  private:
    struct State {
        mutable std::mutex mutex;
        std::condition_variable changed;
        int count = 0;
        std::optional<Result<std::string>> first;
        std::thread::id thread;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// A call with its arguments given as JSON text.
inline CommandCall make_call(std::string name, std::string_view args_json,
                             std::shared_ptr<AppHandle> app, AnswerRecorder& recorder) {
    auto args = json::parse(args_json);
    return CommandCall{std::move(name), args ? std::move(*args) : json::Value{}, std::move(app),
                       recorder.responder()};
}

}  // namespace velloma::testing
