/*
 * Tests DropTracker, which turns toolkit drag callbacks into page events. The first motion asks
 * the caller to fetch the dragged paths, and drag-enter is emitted only once they arrive, carrying
 * those paths and the latest position. A leave is held until leave_settled, so a leave followed at
 * once by a drop never reaches the page. A drop also waits for its paths before drag-drop is
 * emitted.
 */
#include <gtest/gtest.h>

#include "desktop/drop_events.h"

namespace velloma::desktop {
namespace {

// Keeps only the event names, so a whole sequence compares in one assertion.
std::vector<std::string> names(const std::vector<PageEvent>& events) {
    std::vector<std::string> out;
    for (const PageEvent& e : events)
        out.push_back(e.name);
    return out;
}

TEST(DropTracker, ADropAnnouncesEnterOverAndDropWithoutALeave) {
    DropTracker tracker;
    std::vector<PageEvent> events;
    EXPECT_EQ(tracker.motion(10, 20, events), DropTracker::Next::RequestPaths);
    EXPECT_EQ(tracker.motion(11, 21, events), DropTracker::Next::Nothing);  // paths not in yet
    tracker.paths_received({"/home/user/a.pdf", "/home/user/b c.pdf"}, events);
    tracker.motion(12, 22, events);
    // The toolkit leaves right before the drop; that leave must not reach the page.
    tracker.leave();
    EXPECT_EQ(tracker.drop(30, 40), DropTracker::Next::RequestPaths);
    tracker.leave_settled(events);
    tracker.paths_received({"/home/user/a.pdf", "/home/user/b c.pdf"}, events);

    // The motion while waiting for paths makes no event of its own; only motions after drag-enter
    // become drag-over.
    EXPECT_EQ(names(events), (std::vector<std::string>{"drag-enter", "drag-over", "drag-drop"}));
    EXPECT_EQ(
        events[0].payload_json,
        R"({"paths":["/home/user/a.pdf","/home/user/b c.pdf"],"position":{"x":11.0,"y":21.0}})");
    EXPECT_EQ(events[1].payload_json, R"({"position":{"x":12.0,"y":22.0}})");
    EXPECT_EQ(
        events[2].payload_json,
        R"({"paths":["/home/user/a.pdf","/home/user/b c.pdf"],"position":{"x":30.0,"y":40.0}})");
}

TEST(DropTracker, LeavingWithoutADropAnnouncesTheLeaveOnceAndANewDragStartsAgain) {
    DropTracker tracker;
    std::vector<PageEvent> events;
    tracker.motion(1, 1, events);
    tracker.paths_received({"/a.pdf"}, events);
    tracker.leave();
    tracker.leave_settled(events);
    // The second leave_settled finds nothing pending, so only one drag-leave is emitted.
    tracker.leave_settled(events);
    EXPECT_EQ(tracker.motion(2, 2, events), DropTracker::Next::RequestPaths);
    tracker.paths_received({"/b.pdf"}, events);
    EXPECT_EQ(names(events), (std::vector<std::string>{"drag-enter", "drag-leave", "drag-enter"}));
    // A leave has no payload, so it is written as JSON null.
    EXPECT_EQ(events[1].payload_json, "null");
}

TEST(DropTracker, AQuickDropStillAnnouncesItsEnter) {
    DropTracker tracker;
    std::vector<PageEvent> events;
    tracker.motion(5, 5, events);
    // The drop comes before any paths, so the single paths_received must produce both the pending
    // enter and the drop.
    tracker.drop(5, 5);
    tracker.paths_received({"/a.pdf"}, events);
    EXPECT_EQ(names(events), (std::vector<std::string>{"drag-enter", "drag-drop"}));
}

}  // namespace
}  // namespace velloma::desktop
