#pragma once

#include "desktop/application.h"

namespace velloma::app {

// Assembles, builds and runs the desktop application; returns when its window has closed.
// Failures before the event loop runs end the process with exit code 101.
int run(desktop::RunOptions options);

}  // namespace velloma::app
