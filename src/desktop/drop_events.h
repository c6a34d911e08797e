#pragma once

#include <string>
#include <vector>

namespace velloma::desktop {

struct PageEvent {
    std::string name;
    std::string payload_json;
};

// Turns the toolkit's drag signals over the web view into the page's "drag-enter",
// "drag-over", "drag-drop" and "drag-leave" events. The toolkit sends leave right before a
// drop, so a leave only counts once the main loop is idle again without a drop.
class DropTracker {
  public:
    enum class Next { Nothing, RequestPaths };

    // Pointer motion over the view; the first one of a drag asks for the dragged paths.
    Next motion(double x, double y, std::vector<PageEvent>& out);
    // The pointer was released over the view; the paths are asked for again.
    Next drop(double x, double y);
    // The dragged paths arrived (for the enter or for the drop).
    void paths_received(std::vector<std::string> paths, std::vector<PageEvent>& out);
    // The toolkit's leave; call leave_settled() once the main loop is idle.
    void leave();
    void leave_settled(std::vector<PageEvent>& out);
    bool dropping() const { return dropping_; }

  private:
    bool inside_ = false;
    bool entering_ = false;
    bool dropping_ = false;
    bool leave_pending_ = false;
    double x_ = 0;
    double y_ = 0;
};

}  // namespace velloma::desktop
