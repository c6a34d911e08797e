#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "e2e_support.h"

namespace velloma::e2e {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A file of many pages and no images: its job never reaches a point where it looks at the
// cancel, so a Cancel All during it always comes too late and the file is written.
TEST(OneRunAtATime, CompressAllRightAfterCancelAllWaitsAndNamesTheFileTheCancelledJobKept) {
    auto session = start_session("one-run-at-a-time", onboarded_settings);
    REQUIRE_SESSION(session);
    const fs::path folder = session->work() / "files";
    const fs::path out = session->work() / "out";
    fs::create_directories(out);
    const fs::path big = write_file(folder / "big.pdf", drawn_pdf(20000));
    const fs::path small = write_file(folder / "small.pdf", drawn_pdf(1));
    ASSERT_TRUE(wait_for(*session, "document.body.innerText.includes('Drop')"));
    ASSERT_TRUE(drag_files(*session, {big.string(), small.string()}, session->work() / "drag"));
    ASSERT_TRUE(wait_for(*session,
                         "document.querySelectorAll('[data-testid=row-meta]').length === 2 && "
                         "![...document.querySelectorAll('[data-testid=row-meta]')]"
                         ".some((m) => m.innerText.includes('...'))",
                         120000));
    ASSERT_TRUE(click_button(*session, "Compress All"));
    ASSERT_TRUE(
        choose_folder_in_dialog(*session, "Choose output folder", out, session->work() / "folder"));
    ASSERT_TRUE(wait_for(*session, "document.querySelector('[data-status=compressing]')"));

    // Cancel All, confirmed, and Compress All as soon as the options show again.
    auto again = session->run_script(R"(
        const done = arguments[arguments.length - 1];
        const button = (label) => [...document.querySelectorAll('button')]
          .find((b) => b.offsetParent !== null && b.textContent.trim() === label);
        button('Cancel All').click();
        setTimeout(() => {
          button('Confirm cancellation?').click();
          const started = Date.now();
          const press = () => {
            const all = button('Compress All');
            if (all && !all.disabled) { all.click(); done('pressed'); }
            else if (Date.now() - started > 5000) done('no Compress All');
            else setTimeout(press, 5);
          };
          press();
        }, 50);)");
    ASSERT_EQ(text_of(again), "pressed");
    ASSERT_TRUE(wait_for(*session, "document.querySelector('[data-testid=counts]')", 240000));
    shoot(*session, session->work() / "summary.png");

    // The cancelled job's file stays, and the user is told where; the new run wrote its own.
    EXPECT_EQ(names_in(out), (std::vector<std::string>{"big-compressed-2.pdf", "big-compressed.pdf",
                                                       "small-compressed.pdf"}));
    const std::string told =
        shown(*session,
              "[...document.querySelectorAll('[role=alert]')].map((a) => a.innerText).join('|')");
    EXPECT_NE(told.find("Cancelled too late: the compressed file was saved to " +
                        (out / "big-compressed.pdf").string()),
              std::string::npos)
        << told;
    EXPECT_EQ(shown(*session, "document.querySelector('[data-testid=counts]').innerText.trim()"),
              "2 files compressed");
}

}  // namespace
}  // namespace velloma::e2e
