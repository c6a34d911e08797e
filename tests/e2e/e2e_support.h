#pragma once

// What the end-to-end tests share: starting a session, reading the page's answers, real drags,
// driving the page's own controls and measuring what WebKit laid out.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "desktop_session.h"

namespace velloma::e2e {

extern const std::filesystem::path artefacts;

// Starts the whole stack or fails the test with the reason: a missing display or driver is
// an error here, never a skip. Settings, when given, are in place before the program starts.
// The program's environment, when given, adds those variables (NAME=value) to the driver's.
std::unique_ptr<DesktopSession> start_session(std::string_view name,
                                              std::string_view settings_json = "",
                                              std::vector<std::string> program_env = {});

#define REQUIRE_SESSION(session)                                  \
    if (!automation_build)                                        \
        GTEST_SKIP() << "configure with -DVELLOMA_AUTOMATION=ON"; \
    ASSERT_NE(session, nullptr)

// Settings of a user who has been through the welcome dialog and the tour.
inline constexpr std::string_view onboarded_settings =
    R"({"onboardingCompleted":true,"locale":"en","tour_compress":true})";

std::string text_of(const Result<json::Value>& value);
// The page's answer to invoke(), which must have succeeded.
json::Value answer_of(const Result<json::Value>& reply);
std::string error_of(const Result<json::Value>& reply);

using WindowSize = std::pair<std::int64_t, std::int64_t>;
WindowSize window_size(DesktopSession& session);
struct WindowRect {
    int x, y, width, height;
};
// Where the main window is on the screen and its size.
WindowRect window_rect(DesktopSession& session);
void resize(DesktopSession& session, int width, int height);
// Whether the main window reports itself maximised within three seconds.
bool becomes_maximized(DesktopSession& session);

// A real drag from another window: pressed at its centre, carried over the program's window
// (centred on the 1280 x 900 screen) and released there, or at the given screen point.
struct ScreenPoint {
    int x, y;
};
Status drag_files(DesktopSession& session, const std::vector<std::string>& files,
                  const std::filesystem::path& logs, ScreenPoint drop = {640, 450});

// Waits (bounded: the machine may be loaded) until the script's expression is truthy in the
// page and answers its value; fails when it never was.
Result<json::Value> wait_for(DesktopSession& session, std::string_view expression,
                             int limit_ms = 45000);
// Waits until every transition and finite animation in the page has ended, so what is read
// next is where the page comes to rest, never a value in the middle of a fade or a slide.
Status settle(DesktopSession& session, int limit_ms = 10000);
// Clicks the first visible button whose text or accessible label is the given one.
Status click_button(DesktopSession& session, std::string_view label);
// Presses keys in the focused native window (a GTK dialog) once a window with the title shows.
Status answer_native_dialog(DesktopSession& session, std::string_view title,
                            const std::vector<std::string>& xdotool_keys,
                            const std::filesystem::path& logs);
// Keys typed at the program's own window, as a person at the keyboard would.
Status press(DesktopSession& session, const std::vector<std::string>& keys, std::string_view log);
// The page's value of a script expression, as text.
std::string shown(DesktopSession& session, std::string_view expression);
// Chooses a folder in the GTK folder dialog with the title, by its path, as a person at the
// keyboard would.
Status choose_folder_in_dialog(DesktopSession& session, std::string_view title,
                               const std::filesystem::path& folder,
                               const std::filesystem::path& logs);

// A PDF of pages that carry only a drawing, so every page needs text recognition; the page
// numbered text_page (from 1), when there is one, carries a line of text of its own as well.
std::string drawn_pdf(int pages, int text_page = 0);
// Writes the file, and its folder first; answers its path.
std::filesystem::path write_file(const std::filesystem::path& path, std::string_view text);

// Drops one file on the start screen, presses Compress PDF and takes the proposed output
// name in the save dialog.
Status drop_and_compress(DesktopSession& session, const std::filesystem::path& input);

// Boxes laid out wider than their container, or dialogs outside the window, as texts.
std::vector<std::string> layout_faults(DesktopSession& session);
void save_screenshot(DesktopSession& session, const std::filesystem::path& file);
// A screenshot once the page's last change has been painted: a loaded machine paints a
// window that never had the keyboard late.
void shoot(DesktopSession& session, const std::filesystem::path& file);

}  // namespace velloma::e2e
