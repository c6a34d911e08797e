#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>

#include "desktop/key_value_store.h"
#include "desktop/plugin.h"

namespace velloma::desktop {

// Key-value store files under the application's data folder, each saved by itself a short
// while after its last change.
class StorePlugin : public TablePlugin {
  public:
    explicit StorePlugin(
        std::chrono::milliseconds auto_save_delay = std::chrono::milliseconds(100));
    std::string_view name() const override { return "store"; }
    void on_exit() override;

  private:
    struct OpenStore {
        KeyValueStore store;
        std::uint64_t changes = 0;  // the delayed save only runs for the latest change
        bool dirty = false;
    };

    Result<std::uint64_t> open(const std::string& name);
    Result<OpenStore*> store_of(const Invocation& call);
    void changed(std::uint64_t rid);
    void with_store(Invocation& call, std::function<Result<std::string>(OpenStore&)> body,
                    bool mutates = false);

    std::chrono::milliseconds auto_save_delay_;
    std::map<std::uint64_t, std::shared_ptr<OpenStore>> stores_;
    std::map<std::string, std::uint64_t> rid_by_name_;
    std::uint64_t next_rid_ = 1;
};

}  // namespace velloma::desktop
