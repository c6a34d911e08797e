/*
 * Presses the window near its edges and on scroll bars with xdotool, at screen points computed
 * from window_rect, and checks what the page and the window do. The page must scroll, take the
 * drop or close, while the window keeps its place and size. pointer runs one xdotool command.
 * drag_down builds a stepped press, move and release for pointer to run. open_batch_of_eight fills
 * the batch screen and shrinks the window so that main scrolls. number reads a numeric page value
 * as an int.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <thread>

#include "e2e_support.h"

namespace velloma::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs xdotool on the session's display with the given steps and waits for it.
void pointer(DesktopSession& session, std::vector<std::string> steps, std::string_view log) {
    // The caller passes only xdotool's arguments; steps is a copy, so the insert leaves the
    // caller's vector alone.
    steps.insert(steps.begin(), "xdotool");
    ChildProcess tool;
    ASSERT_TRUE(tool.start(steps, session.display_env(), session.work() / log));
    ASSERT_TRUE(tool.wait(30s));
}

// A press held while the pointer moves down in steps, as a hand drags.
void drag_down(DesktopSession& session, ScreenPoint from, int distance, std::string_view log) {
    const auto at = [](int v) { return std::to_string(v); };
    // The press starts 0.3 s after the pointer reaches the start point.
    std::vector<std::string> steps{"mousemove", at(from.x),  at(from.y), "sleep",
                                   "0.3",       "mousedown", "1"};
    // Five moves 0.1 s apart, each at from.y + distance * step / 5. For a distance of 120 they
    // fall 24, 48, 72, 96 and 120 px below the start.
    for (int step = 1; step <= 5; ++step) {
        for (const std::string& part :
             {std::string("sleep"), std::string("0.1"), std::string("mousemove"), at(from.x),
              at(from.y + distance * step / 5)})
            steps.push_back(part);
    }
    // The button is released 0.3 s after the last move.
    for (const char* part : {"sleep", "0.3", "mouseup", "1"})
        steps.emplace_back(part);
    pointer(session, steps, log);
}

// A batch of eight files, which at 782 x 500 is taller than the window.
void open_batch_of_eight(DesktopSession& session) {
    std::vector<std::string> files;
    for (int i = 1; i <= 8; ++i) {
        files.push_back(
            write_file(session.work() / "files" / fmt::format("scan-{}.pdf", i), drawn_pdf(1))
                .string());
    }
    ASSERT_TRUE(drag_files(session, files, session.work() / "drag-batch"));
    ASSERT_TRUE(wait_for(session, "document.body.innerText.includes('8 files selected')"));
    // The window shrinks only after all eight rows are shown. The wait then requires main to
    // scroll by more than 100 px, so later drags and trough presses have room to scroll.
    resize(session, 782, 500);
    ASSERT_TRUE(wait_for(session,
                         "(() => { const m = document.querySelector('main');"
                         "  return m.scrollHeight > m.clientHeight + 100; })()"));
}

int number(DesktopSession& session, std::string_view expression) {
    // Rounding in the page makes the text a whole number for std::stoi, which throws if the
    // expression yields no number.
    return std::stoi(shown(session, fmt::format("String(Math.round({}))", expression)));
}

TEST(WindowPresses, ADragOnAScrollBarScrollsAndTheWindowStaysWhereItIs) {
    auto session = start_session("presses-scroll-bar", onboarded_settings);
    REQUIRE_SESSION(session);
    ASSERT_TRUE(wait_for(*session, "document.body.innerText.includes('Drop')"));
    open_batch_of_eight(*session);
    const fs::path work = session->work();
    const WindowRect start = window_rect(*session);

    // The main area's overlay bar runs down the window's right side, 8 px in.
    drag_down(*session, {start.x + start.width - 8, start.y + 40}, 120, "drag-main-bar.log");
    EXPECT_TRUE(wait_for(*session, "document.querySelector('main').scrollTop > 0", 5000))
        << "the batch screen did not scroll";
    WindowRect after = window_rect(*session);
    // An unchanged origin shows the press on the bar was taken as scrolling, not as a window drag.
    EXPECT_EQ(std::pair(after.x, after.y), std::pair(start.x, start.y)) << "the window moved";
    shoot(*session, work / "batch-after-bar-drag.png");

    // The Settings dialog is taller than the window too; its bar is at its own right edge.
    ASSERT_TRUE(click_button(*session, "Settings"));
    // Finds the first element in or under a dialog that scrolls on its own; later reads append a
    // property to this expression.
    const std::string dialog =
        "[...document.querySelectorAll('[role=dialog], [role=dialog] *')].find((e) =>"
        "  getComputedStyle(e).overflowY === 'auto' && e.scrollHeight > e.clientHeight)";
    ASSERT_TRUE(wait_for(*session, dialog));
    const int right = number(*session, dialog + ".getBoundingClientRect().right");
    const int top = number(*session, dialog + ".getBoundingClientRect().top");
    const WindowRect before = window_rect(*session);
    // The drag starts 6 px inside the scrolling element's right edge and 30 px below its top, both
    // offset from the window origin.
    drag_down(*session, {before.x + right - 6, before.y + top + 30}, 100, "drag-dialog-bar.log");
    EXPECT_TRUE(wait_for(*session, dialog + ".scrollTop > 0", 5000))
        << "the Settings dialog did not scroll";
    after = window_rect(*session);
    EXPECT_EQ(std::pair(after.x, after.y), std::pair(before.x, before.y)) << "the window moved";
    shoot(*session, work / "settings-after-bar-drag.png");
}

TEST(WindowPresses, ControlsAtTheBorderKeepTheirPressesAndDropsLandOnTheEdges) {
    auto session = start_session("presses-border", onboarded_settings);
    REQUIRE_SESSION(session);
    ASSERT_TRUE(wait_for(*session, "document.body.innerText.includes('Drop')"));
    const WindowRect start = window_rect(*session);

    // A file dropped 1 px inside the left edge is opened like one dropped in the middle.
    const fs::path file = write_file(session->work() / "files" / "edge.pdf", drawn_pdf(2));
    // The drop lands 1 px inside the left edge, halfway down the window.
    ASSERT_TRUE(drag_files(*session, {file.string()}, session->work() / "drag-edge",
                           {start.x + 1, start.y + start.height / 2}));
    const bool landed =
        wait_for(*session, "document.body.innerText.includes('edge.pdf')", 10000).has_value();
    EXPECT_TRUE(landed) << "the file dropped on the edge was lost";
    shoot(*session, session->work() / "after-drop-on-edge.png");
    // Start over is pressed only after a drop that landed, so that the idle screen, and the Drop
    // text, come back for the next step.
    if (landed)
        ASSERT_TRUE(click_button(*session, "Start over"));
    ASSERT_TRUE(wait_for(*session, "document.body.innerText.includes('Drop')"));

    // A press in the scroll bar's trough 2 px from the right edge pages down; it is no resize.
    open_batch_of_eight(*session);
    const WindowRect small = window_rect(*session);
    // The press lands 2 px in from the right edge and 30 px above the bottom, where the scroll
    // bar's trough lies and a resize edge could also be.
    pointer(*session,
            {"mousemove", std::to_string(small.x + small.width - 2),
             std::to_string(small.y + small.height - 30), "sleep", "0.3", "click", "1"},
            "trough-press.log");
    EXPECT_TRUE(wait_for(*session, "document.querySelector('main').scrollTop > 0", 5000))
        << "the trough press did not scroll";
    // An unchanged 782 x 500 size shows the press was not taken as a resize.
    EXPECT_EQ(window_size(*session), WindowSize(782, 500));
    shoot(*session, session->work() / "after-trough-press.png");

    // The Close button's top-right pixel closes the window.
    const pid_t program = session->program_pid();
    ASSERT_GT(program, 0);
    // The press lands 2 px in from the right edge and 1 px below the top, on the Close button's
    // top-right corner.
    pointer(*session,
            {"mousemove", std::to_string(small.x + small.width - 2), std::to_string(small.y + 1),
             "sleep", "0.3", "click", "1"},
            "close-corner.log");
    const auto pressed = std::chrono::steady_clock::now();
    // Probes the process with signal 0 every 100 ms, for at most 10 s after the press.
    while (::kill(program, 0) == 0 && std::chrono::steady_clock::now() - pressed < 10s)
        std::this_thread::sleep_for(100ms);
    const bool ended = ::kill(program, 0) != 0;
    // The session forgets the program only when it has ended.
    if (ended)
        session->forget_program();
    EXPECT_TRUE(ended) << "a press on the Close button's corner did not close the window";
}

}  // namespace
}  // namespace velloma::e2e
