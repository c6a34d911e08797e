#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>
#include <typeindex>
#include <unordered_map>

#include "commands/task_pools.h"
#include "common/event_emitter.h"
#include "common/result.h"

namespace velloma {

// What the framework supplies to the command bodies: event emission to the page, managed
// state looked up by type, the task and blocking pools, and where files installed with the
// program live. The framework derives from it and implements emit().
class AppHandle : public EventEmitter {
  public:
    AppHandle() = default;
    explicit AppHandle(TaskPools::Options pool_options) : pool_options_(pool_options) {}

    // Registers a piece of managed state; a second value of the same type replaces the first.
    template <typename T>
    void manage(std::shared_ptr<T> value) {
        std::lock_guard lock(states_mutex_);
        states_[std::type_index(typeid(T))] = std::move(value);
    }

    // The managed state of this type, or null when none was registered.
    template <typename T>
    std::shared_ptr<T> state() const {
        std::lock_guard lock(states_mutex_);
        auto found = states_.find(std::type_index(typeid(T)));
        if (found == states_.end()) {
            return nullptr;
        }
        return std::static_pointer_cast<T>(found->second);
    }

    // Created on first use.
    TaskPools& pools();

    // The path of a file installed with the program: the executable's folder, or the
    // installation's data folder when the program runs installed. The error describes why
    // the folder could not be found.
    virtual Result<std::filesystem::path> resolve_resource(std::string_view name) const;

  private:
    mutable std::mutex states_mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
    TaskPools::Options pool_options_;
    std::once_flag pools_once_;
    std::unique_ptr<TaskPools> pools_;
};

}  // namespace velloma
