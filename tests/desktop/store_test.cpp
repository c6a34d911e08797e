/*
 * Tests the JSON settings store and its plugin. KeyValueStore keeps keys in insertion order,
 * writes its file on save, reads it on reload, and refuses files that are not a JSON object
 * without changing them. is_plain_store_name limits store names to bare file names. StorePlugin
 * answers the page's store commands with JSON texts, and the file is written when a change's timer
 * fires or on exit. Each test works in its own TempFolder.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "desktop/json_text.h"
#include "desktop/key_value_store.h"
#include "desktop/plugins/store_plugin.h"
#include "fake_shell.h"

namespace velloma::desktop {
namespace {

namespace fs = std::filesystem;

// Each instance gets a fresh folder under the temp directory, named from the process id and a
// counter shared by all instances, so folders do not collide within a run or across parallel runs.
// The destructor removes the folder with its content.
struct TempFolder {
    TempFolder() {
        path =
            fs::temp_directory_path() / fmt::format("velloma-store-{}-{}", ::getpid(), counter++);
        fs::create_directories(path);
    }
    ~TempFolder() { fs::remove_all(path); }
    fs::path path;
    static inline int counter = 0;
};

// Reads the whole file byte for byte; a missing file gives an empty string.
std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(KeyValueStore, SavesAndReloadsValuesInTheirOrder) {
    TempFolder folder;
    KeyValueStore store(folder.path / "settings.json");
    ASSERT_TRUE(store.reload());  // a missing file is an empty store
    store.set("locale", *json::parse("\"de\""));
    store.set("lastUpdateCheck", *json::parse("1765862400000"));
    store.set("skippedVersion", *json::parse("null"));
    store.set("nested", *json::parse("{\"a\":[1,-2,2.5,true]}"));
    // Setting an existing key replaces its value in place: locale keeps its first position but is
    // written as fr.
    store.set("locale", *json::parse("\"fr\""));
    ASSERT_TRUE(store.save());
    EXPECT_EQ(
        read_file(folder.path / "settings.json"),
        R"({"locale":"fr","lastUpdateCheck":1765862400000,"skippedVersion":null,"nested":{"a":[1,-2,2.5,true]}})");
    // No settings.json.tmp may remain next to the file after save.
    EXPECT_FALSE(fs::exists(folder.path / "settings.json.tmp"));

    KeyValueStore again(folder.path / "settings.json");
    ASSERT_TRUE(again.reload());
    ASSERT_EQ(again.entries().size(), 4u);
    EXPECT_EQ(to_json_text(*again.get("nested")), R"({"a":[1,-2,2.5,true]})");
    // remove reports whether the key was there, so removing the same key a second time gives
    // false.
    EXPECT_TRUE(again.remove("locale"));
    EXPECT_FALSE(again.remove("locale"));
}

// Both truncated JSON and an array fail reload with an error naming the file, and the file keeps
// its exact content.
TEST(KeyValueStore, AFileThatIsNotAnObjectFailsAndStaysUntouched) {
    TempFolder folder;
    for (std::string_view content : {"{\"locale\": ", "[1,2]"}) {
        std::ofstream(folder.path / "settings.json") << content;
        KeyValueStore store(folder.path / "settings.json");
        Status loaded = store.reload();
        ASSERT_FALSE(loaded) << content;
        EXPECT_TRUE(loaded.error().starts_with("failed to read settings.json")) << loaded.error();
        EXPECT_EQ(read_file(folder.path / "settings.json"), content);
    }
}

// Of these names only the bare file name passes; empty and dot names, any slash or backslash, and
// absolute paths are refused, so a name cannot leave the data folder.
TEST(KeyValueStore, StoreNamesStayInsideTheDataFolder) {
    EXPECT_TRUE(is_plain_store_name("settings.json"));
    for (std::string_view name :
         {"", ".", "..", "../settings.json", "/etc/passwd", "a/b.json", "a\\b"}) {
        EXPECT_FALSE(is_plain_store_name(name)) << name;
    }
}

TEST(StorePlugin, AnswersTheBridgeShapesAndSavesOnlyAfterTheLastChange) {
    TempFolder folder;
    testing::FakeShell shell;
    shell.identity_.data_folder = folder.path.string();
    StorePlugin plugin;
    plugin.initialise(shell);
    const auto store = [&](Invocation& call) {
        ASSERT_TRUE(plugin.invoke(command_part(call.name), call)) << call.name;
    };
    const fs::path file = folder.path / "settings.json";

    // load answers resource id 1, and loading the same path again gives the same id, not a new
    // one.
    EXPECT_EQ(testing::call_now(store, "plugin:store|load", R"({"path":"settings.json"})"),
              std::string("1"));
    EXPECT_EQ(testing::call_now(store, "plugin:store|load", R"({"path":"settings.json"})"),
              std::string("1"));
    // A path that climbs out of the data folder is refused with the path in the message.
    EXPECT_EQ(testing::call_now(store, "plugin:store|load", R"({"path":"../x.json"})"),
              fail("invalid store path: ../x.json"));
    // get answers a pair of the value and whether the key exists, so a missing key gives
    // [null,false].
    EXPECT_EQ(testing::call_now(store, "plugin:store|get", R"({"rid":1,"key":"locale"})"),
              std::string("[null,false]"));
    EXPECT_EQ(
        testing::call_now(store, "plugin:store|set", R"({"rid":1,"key":"locale","value":"de"})"),
        std::string("null"));
    EXPECT_EQ(testing::call_now(store, "plugin:store|set", R"({"rid":1,"key":"ocr","value":true})"),
              std::string("null"));
    EXPECT_EQ(testing::call_now(store, "plugin:store|get", R"({"rid":1,"key":"locale"})"),
              std::string("[\"de\",true]"));
    EXPECT_EQ(testing::call_now(store, "plugin:store|has", R"({"rid":1,"key":"ocr"})"),
              std::string("true"));
    EXPECT_EQ(testing::call_now(store, "plugin:store|entries", R"({"rid":1})"),
              std::string(R"([["locale","de"],["ocr",true]])"));
    EXPECT_EQ(testing::call_now(store, "plugin:store|length", R"({"rid":1})"), std::string("2"));
    // An unknown rid, or a call without the key argument, fails with these fixed texts.
    EXPECT_EQ(testing::call_now(store, "plugin:store|get", R"({"rid":9,"key":"locale"})"),
              fail("resource id is invalid"));
    EXPECT_EQ(testing::call_now(store, "plugin:store|get", R"({"rid":1})"),
              fail("command get missing required key key"));

    // Two changes, two timers of 100 ms; nothing is written before they fire and only the
    // second one writes.
    ASSERT_EQ(shell.loop_.timers.size(), 2u);
    EXPECT_EQ(shell.loop_.timers[0].first, 100);
    EXPECT_FALSE(fs::exists(file));
    auto first = std::move(shell.loop_.timers[0].second);
    first();
    EXPECT_FALSE(fs::exists(file));
    // The second timer writes both keys in the order they were first set.
    shell.loop_.timers[1].second();
    EXPECT_EQ(read_file(file), R"({"locale":"de","ocr":true})");

    // A change still waiting for its timer is written on the way out.
    EXPECT_EQ(testing::call_now(store, "plugin:store|delete", R"({"rid":1,"key":"ocr"})"),
              std::string("true"));
    // on_exit writes the pending delete at once, although its timer was never run.
    plugin.on_exit();
    EXPECT_EQ(read_file(file), R"({"locale":"de"})");
}

}  // namespace
}  // namespace velloma::desktop
