#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "desktop/invocation.h"
#include "desktop/shell.h"

namespace velloma::desktop {

// A plug-in: a named table of commands addressed "plugin:<name>|<command>".
class Plugin {
  public:
    virtual ~Plugin() = default;
    virtual std::string_view name() const = 0;
    // Called once on the main thread before the window exists.
    virtual void initialise(Shell& shell) { shell_ = &shell; }
    // False when the plug-in has no such command; the call is then left unanswered.
    virtual bool invoke(std::string_view command, Invocation& call) = 0;
    // Called on the way out, after the main loop has ended.
    virtual void on_exit() {}

  protected:
    Shell& shell() const { return *shell_; }

  private:
    Shell* shell_ = nullptr;
};

// A plug-in whose commands are a table of handlers.
class TablePlugin : public Plugin {
  public:
    using Handler = std::function<void(Invocation&)>;
    bool invoke(std::string_view command, Invocation& call) override;

  protected:
    void command(std::string name, Handler handler);

  private:
    std::map<std::string, Handler, std::less<>> commands_;
};

}  // namespace velloma::desktop
