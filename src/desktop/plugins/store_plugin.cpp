/*
 * Serves key-value store files to the page through numeric resource ids. "load" opens a store by
 * name and returns its rid, and every other command names that rid. open() keeps one OpenStore per
 * name, so loading a name again returns the same rid. Commands run through with_store, which
 * resolves the rid and runs the body. For a mutating body that succeeds, it calls changed(), which
 * marks the store dirty and posts a delayed save on the shell's loop. Only the save for a store's
 * latest change runs. Explicit save and reload clear the dirty flag, and on_exit writes whatever
 * is still dirty.
 */
#include "desktop/plugins/store_plugin.h"

#include <fmt/format.h>

#include "common/command_errors.h"
#include "common/json_writer.h"
#include "desktop/json_text.h"
#include "platform/utf8_path.h"

namespace velloma::desktop {

StorePlugin::StorePlugin(std::chrono::milliseconds auto_save_delay)
    : auto_save_delay_(auto_save_delay) {
    command("load", [this](Invocation& call) {
        auto name = path_arg(call, "path");
        if (!name)
            return call.respond(fail(name.error()));
        auto rid = open(*name);
        if (!rid)
            return call.respond(fail(rid.error()));
        call.respond(std::to_string(*rid));
    });
    // Only reports stores that are already open and never opens one. An unknown name answers null.
    command("get_store", [this](Invocation& call) {
        auto name = string_arg(call, "path");
        if (!name)
            return call.respond(fail(name.error()));
        const auto found = rid_by_name_.find(*name);
        call.respond(found == rid_by_name_.end() ? std::string("null")
                                                 : std::to_string(found->second));
    });
    command("get", [this](Invocation& call) {
        auto key = string_arg(call, "key");
        if (!key)
            return call.respond(fail(key.error()));
        with_store(call, [&](OpenStore& open) -> Result<std::string> {
            const json::Value* value = open.store.get(*key);
            // The answer is a pair, so a stored null ([null,true]) can be told apart from a
            // missing key ([null,false]).
            return value ? fmt::format("[{},true]", to_json_text(*value)) : "[null,false]";
        });
    });
    command("set", [this](Invocation& call) {
        auto key = string_arg(call, "key");
        if (!key)
            return call.respond(fail(key.error()));
        const json::Value& value = value_arg(call, "value");
        // Passing true makes a successful set mark the store dirty and schedule the delayed save.
        with_store(
            call,
            [&](OpenStore& open) -> Result<std::string> {
                open.store.set(*key, value);
                return "null";
            },
            true);
    });
    command("has", [this](Invocation& call) {
        auto key = string_arg(call, "key");
        if (!key)
            return call.respond(fail(key.error()));
        with_store(call, [&](OpenStore& open) -> Result<std::string> {
            return open.store.get(*key) ? "true" : "false";
        });
    });
    command("delete", [this](Invocation& call) {
        auto key = string_arg(call, "key");
        if (!key)
            return call.respond(fail(key.error()));
        with_store(
            call,
            [&](OpenStore& open) -> Result<std::string> {
                // The body succeeds even when the key was absent (answer false), so changed()
                // still runs and schedules a save.
                return open.store.remove(*key) ? "true" : "false";
            },
            true);
    });
    command("keys", [this](Invocation& call) {
        with_store(call, [](OpenStore& open) -> Result<std::string> {
            json::Writer out;
            out.begin_array();
            for (const json::Member& m : open.store.entries())
                out.string(m.key);
            return std::move(out.end_array()).text();
        });
    });
    command("values", [this](Invocation& call) {
        with_store(call, [](OpenStore& open) -> Result<std::string> {
            json::Writer out;
            out.begin_array();
            for (const json::Member& m : open.store.entries())
                write_value(out, m.value);
            return std::move(out.end_array()).text();
        });
    });
    command("entries", [this](Invocation& call) {
        with_store(call, [](OpenStore& open) -> Result<std::string> {
            json::Writer out;
            out.begin_array();
            // Each entry becomes a nested [key, value] array, in the order entries() gives.
            for (const json::Member& m : open.store.entries()) {
                out.begin_array().string(m.key);
                write_value(out, m.value);
                out.end_array();
            }
            return std::move(out.end_array()).text();
        });
    });
    command("length", [this](Invocation& call) {
        with_store(call, [](OpenStore& open) -> Result<std::string> {
            return std::to_string(open.store.entries().size());
        });
    });
    const auto clear = [this](Invocation& call) {
        with_store(
            call,
            [](OpenStore& open) -> Result<std::string> {
                open.store.clear();
                return "null";
            },
            true);
    };
    command("clear", clear);
    command("reset", clear);  // the stores have no defaults, so reset empties them too
    command("reload", [this](Invocation& call) {
        with_store(call, [](OpenStore& open) -> Result<std::string> {
            // Clearing dirty makes any pending delayed save for this store do nothing, so the
            // reloaded contents are not written straight back.
            if (Status loaded = open.store.reload(); !loaded)
                return fail(loaded.error());
            open.dirty = false;
            return "null";
        });
    });
    command("save", [this](Invocation& call) {
        with_store(call, [](OpenStore& open) -> Result<std::string> {
            // Saves at once without going through changed(). Clearing dirty then turns any pending
            // delayed save into a no-op.
            if (Status saved = open.store.save(); !saved)
                return fail(saved.error());
            open.dirty = false;
            return "null";
        });
    });
}

Result<std::uint64_t> StorePlugin::open(const std::string& name) {
    // A cached name returns its rid before the name check runs.
    if (const auto found = rid_by_name_.find(name); found != rid_by_name_.end()) {
        return found->second;
    }
    if (!is_plain_store_name(name))
        return fail(fmt::format("invalid store path: {}", name));
    auto open = std::make_shared<OpenStore>(
        OpenStore{KeyValueStore(platform::path_from_utf8(shell().identity().data_folder) /
                                platform::path_from_utf8(name)),
                  0, false});
    // On a failed reload, no rid is used and nothing is cached, so a later load of the same name
    // tries again.
    if (Status loaded = open->store.reload(); !loaded)
        return fail(loaded.error());
    // Rids start at 1 and come from a counter that only grows.
    const std::uint64_t rid = next_rid_++;
    stores_.emplace(rid, std::move(open));
    rid_by_name_.emplace(name, rid);
    return rid;
}

Result<StorePlugin::OpenStore*> StorePlugin::store_of(const Invocation& call) {
    const json::Value& rid = value_arg(call, "rid");
    // The rid must be an unsigned JSON number; an id that no open store holds fails with "resource
    // id is invalid".
    if (rid.kind != json::Kind::Unsigned) {
        return fail(
            invalid_args_text("rid", command_part(call.name), json::invalid_type(rid, "u32")));
    }
    const auto found = stores_.find(rid.unsigned_value);
    if (found == stores_.end())
        return fail("resource id is invalid");
    return found->second.get();
}

void StorePlugin::with_store(Invocation& call, std::function<Result<std::string>(OpenStore&)> body,
                             bool mutates) {
    auto open = store_of(call);
    if (!open)
        return call.respond(fail(open.error()));
    Result<std::string> answer = body(**open);
    // Only mutating bodies that succeed count as changes. The rid was already checked by store_of
    // before the body ran.
    if (mutates && answer)
        changed(call.args.find("rid")->unsigned_value);
    call.respond(std::move(answer));
}

void StorePlugin::changed(std::uint64_t rid) {
    const auto found = stores_.find(rid);
    if (found == stores_.end())
        return;
    // The callback holds a shared_ptr copy, which keeps the OpenStore alive until the callback
    // runs.
    std::shared_ptr<OpenStore> open = found->second;
    open->dirty = true;
    const std::uint64_t change = ++open->changes;
    // With a 100 ms delay, a set at 0 ms (change 1) and another at 50 ms (change 2) post two
    // callbacks. The one at 100 ms sees changes == 2 and returns, and the one at 150 ms saves. A
    // failed save leaves dirty set, so the store is tried again after its next change or at exit.
    shell().loop().post_after(auto_save_delay_, [open, change] {
        if (open->changes != change || !open->dirty)
            return;
        if (open->store.save())
            open->dirty = false;
    });
}

void StorePlugin::on_exit() {
    for (auto& [rid, open] : stores_) {
        // A store whose save fails stays dirty, and the failure is not reported.
        if (open->dirty && open->store.save())
            open->dirty = false;
    }
}

}  // namespace velloma::desktop
