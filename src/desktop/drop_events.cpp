/*
 * Implements DropTracker's state machine. inside_ marks an active drag, entering_ an enter still
 * waiting for its paths, dropping_ a drop waiting for its paths, and leave_pending_ a leave not
 * yet confirmed. motion and drop record the position and ask the caller to fetch the paths.
 * paths_received and leave_settled then emit the page events, whose JSON is built by the two
 * helpers.
 */
#include "desktop/drop_events.h"

#include "common/json_writer.h"

namespace velloma::desktop {

namespace {

void position(json::Writer& out, double x, double y) {
    out.key("position").begin_object().key("x").double_number(x).key("y").double_number(y);
    out.end_object();
}

std::string with_paths(const std::vector<std::string>& paths, double x, double y) {
    json::Writer out;
    out.begin_object().key("paths").begin_array();
    for (const std::string& path : paths)
        out.string(path);
    out.end_array();
    position(out, x, y);
    return std::move(out.end_object()).text();
}

}  // namespace

DropTracker::Next DropTracker::motion(double x, double y, std::vector<PageEvent>& out) {
    x_ = x;
    y_ = y;
    leave_pending_ = false;
    if (!inside_) {
        inside_ = true;
        entering_ = true;
        return Next::RequestPaths;
    }
    // Until the enter has been announced, or once a drop is under way, motion sends no drag-over.
    if (entering_ || dropping_)
        return Next::Nothing;
    json::Writer payload;
    payload.begin_object();
    position(payload, x, y);
    out.push_back({"drag-over", std::move(payload.end_object()).text()});
    return Next::Nothing;
}

DropTracker::Next DropTracker::drop(double x, double y) {
    x_ = x;
    y_ = y;
    leave_pending_ = false;
    dropping_ = true;
    return Next::RequestPaths;
}

void DropTracker::paths_received(std::vector<std::string> paths, std::vector<PageEvent>& out) {
    if (dropping_) {
        // A drop whose enter never got its paths still announces the enter first.
        if (entering_)
            out.push_back({"drag-enter", with_paths(paths, x_, y_)});
        out.push_back({"drag-drop", with_paths(paths, x_, y_)});
        inside_ = entering_ = dropping_ = false;
        return;
    }
    if (entering_) {
        entering_ = false;
        out.push_back({"drag-enter", with_paths(paths, x_, y_)});
    }
}

void DropTracker::leave() {
    if (inside_)
        leave_pending_ = true;
}

void DropTracker::leave_settled(std::vector<PageEvent>& out) {
    // A drop that arrives after the leave cancels it, and the drop's own path delivery ends the
    // drag.
    if (!leave_pending_ || dropping_)
        return;
    leave_pending_ = false;
    // A drag whose enter was never announced leaves without sending an event.
    const bool announced = !entering_;
    inside_ = entering_ = false;
    if (announced)
        out.push_back({"drag-leave", "null"});
}

}  // namespace velloma::desktop
